// Tasks posted to the default main context, for the shell and its web engine.
#include <glib.h>

#include <utility>

#include "shell/impl.h"

namespace shell {

namespace {

struct PostedTask {
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void()> run;
};

gboolean run_posted(gpointer data) {
    auto* task = static_cast<PostedTask*>(data);
    if (task->alive->load()) task->run();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

}  // namespace

void post_main(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> task) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new PostedTask{std::move(alive), std::move(task)},
                          free_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace shell
