// The running copy's bus name, on a session bus of the test's own.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/running_copy.h"

namespace {

constexpr const char* kName = "org.tamberlyn.screenshot.u1.d_3a9";

// A process of the test with its standard output read line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<const char*> args;
        for (const auto& a : argv) args.push_back(a.c_str());
        args.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        EXPECT_NE(process_, nullptr) << (error ? error->message : "");
        if (process_) out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!process_) return;
        signal(SIGKILL);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(out_);
        g_object_unref(process_);
    }
    // The next line; empty at the end of the output.
    std::string line() {
        if (!out_) return {};
        gchar* read = g_data_input_stream_read_line_utf8(out_, nullptr, nullptr, nullptr);
        std::string text = read ? read : "";
        g_free(read);
        return text;
    }
    void signal(int number) {
        g_subprocess_send_signal(process_, number);
    }
    void wait() { g_subprocess_wait(process_, nullptr, nullptr); }

private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
};

class RunningCopy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = g_dir_make_tmp("running-copy-XXXXXX", nullptr);
        bus_ = new Child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                          std::string("--address=unix:path=") + dir_ + "/bus",
                          "--print-address=1"});
        const std::string address = bus_->line();
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    }
    static void TearDownTestSuite() {
        delete bus_;
        g_remove((std::string(dir_) + "/bus").c_str());
        g_rmdir(dir_);
        g_free(dir_);
    }

    static Child holder() { return Child({HOLDER, kName}); }

    static inline gchar* dir_ = nullptr;
    static inline Child* bus_ = nullptr;
};

TEST(RunningCopyName, CarriesTheUserAndTheDisplay) {
    const struct {
        unsigned uid;
        const char* display;
        const char* name;
    } cases[] = {
        {1000, ":0", "org.tamberlyn.screenshot.u1000.d_3a0"},
        {1000, ":0.0", "org.tamberlyn.screenshot.u1000.d_3a0"},
        {1000, ":1", "org.tamberlyn.screenshot.u1000.d_3a1"},
        {1001, ":0", "org.tamberlyn.screenshot.u1001.d_3a0"},
        {0, "localhost:10.0", "org.tamberlyn.screenshot.u0.dlocalhost_3a10"},
        {0, "host.example:2.1", "org.tamberlyn.screenshot.u0.dhost_2eexample_3a2"},
        {0, "", "org.tamberlyn.screenshot.u0.d"},
    };
    for (const auto& c : cases) {
        const std::string name =
            shell::running_copy_name("org.tamberlyn.screenshot", c.uid, c.display);
        EXPECT_EQ(name, c.name) << c.display;
        EXPECT_TRUE(g_dbus_is_name(name.c_str()) && !g_dbus_is_unique_name(name.c_str())) << name;
    }
}

TEST_F(RunningCopy, AHeldNameIsNotClaimedAgainAndItsHolderIsAsked) {
    Child first = holder();
    ASSERT_EQ(first.line(), "held");

    auto second = shell::claim_running_copy(kName, [] {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, nullptr);
    Child third = holder();
    EXPECT_EQ(third.line(), "taken");

    auto asked = shell::claim_or_ask(kName, [] {}, 10000);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(*asked, nullptr);
    EXPECT_EQ(first.line(), "shown");
}

TEST_F(RunningCopy, AKilledHolderLeavesTheNameFree) {
    {
        Child first = holder();
        ASSERT_EQ(first.line(), "held");
        first.signal(SIGKILL);
        first.wait();
        // Started at once: the bus may not have seen the holder go yet.
        auto claimed = shell::claim_or_ask(kName, [] {}, 10000);
        ASSERT_TRUE(claimed) << claimed.error();
        ASSERT_NE(*claimed, nullptr);
        Child second = holder();
        EXPECT_EQ(second.line(), "taken");
    }
    // Given back when the claim goes.
    Child again = holder();
    EXPECT_EQ(again.line(), "held");
}

TEST_F(RunningCopy, AHolderKilledWhileAskedLeavesTheNameToTheAsker) {
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    first.signal(SIGSTOP);
    util::Expected<std::unique_ptr<shell::RunningCopy>, std::string> result =
        util::unexpected(std::string("not run"));
    std::thread asker([&result] { result = shell::claim_or_ask(kName, [] {}, 10000); });
    // The request waits for the stopped holder; the holder dies meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.signal(SIGKILL);
    asker.join();
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(*result, nullptr);
}

TEST_F(RunningCopy, AHolderThatDoesNotAnswerIsAnError) {
    Child first = holder();
    ASSERT_EQ(first.line(), "held");
    first.signal(SIGSTOP);
    auto asked = shell::claim_or_ask(kName, [] {}, 300);
    ASSERT_FALSE(asked);
    EXPECT_NE(asked.error().find("did not answer"), std::string::npos) << asked.error();
    EXPECT_FALSE(shell::ask_running_copy(kName, 300));
    first.signal(SIGCONT);
}

TEST_F(RunningCopy, NobodyToAskIsAnError) {
    auto asked = shell::ask_running_copy(kName, 1000);
    ASSERT_FALSE(asked);
    EXPECT_NE(asked.error().find("did not answer"), std::string::npos) << asked.error();
}

TEST(RunningCopyWithoutBus, ClaimingIsAnError) {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = address ? address : "";
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamberlyn-bus", TRUE);
    auto claimed = shell::claim_running_copy(kName, [] {});
    ASSERT_FALSE(claimed);
    EXPECT_NE(claimed.error().find("session bus"), std::string::npos) << claimed.error();
    if (saved.empty()) {
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        g_setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), TRUE);
    }
}

}  // namespace
