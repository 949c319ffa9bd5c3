/*
 * Tests app::handle_command. Each call goes to a recording FakeHandlers and a MainQueue that
 * stands in for the main thread, and the test then checks the Answers given, the handler log and
 * any posted tasks. The cases cover unknown names, bodies passed through untouched, typed argument
 * parsing with its exact error texts, handler failures, and overlay commands that answer at once
 * but run later. They also cover hostile or oversized bodies, and check that kCommandNames agrees
 * with the default access table.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/product_config.h"
#include "util/json.h"

namespace {

using app::Answer;
using app::Call;

// Records every handler run as one line and answers what the test set.
class FakeHandlers : public app::Handlers {
public:
    // One line per handler run. Handlers that read the Call log it through seen. Handlers with
    // typed arguments log only their name, and preview_state also logs the parsed id. Tests
    // compare the whole vector, so extra or missing runs fail.
    std::vector<std::string> log;
    // The results the handlers return. HandlerFailuresAnswerTheirText replaces each one with
    // util::unexpected to check how failures are answered.
    app::JsonResult json = std::string(R"({"ok":true})");
    // The explicit length of 14 keeps the embedded NUL bytes, which a plain C-string constructor
    // would cut off. kPng is built the same way, so the two compare equal.
    app::BytesResult bytes = std::string("\x89PNG\r\n\x1a\n\0\0raw", 14);
    app::NullResult null_result;
    // Its compact JSON is kStoredJson, which both get_settings and set_settings are expected to
    // answer.
    app::SettingsResult stored = settings::Settings{"AB", "/tmp/shots", true, false};
    // With {true, false} the table expects {"screen_recording":true,"accessibility":false}. With
    // nullopt the answer is null.
    std::optional<permission::PermissionStatus> status = permission::PermissionStatus{true, false};

    // These are filled only when the matching handler runs, so ArgumentsReachTheHandlerTyped can
    // inspect what the parser produced.
    std::vector<record::Rect> rects;
    std::optional<app::OverlayDrag> drag;
    std::optional<settings::Settings> saved;
    std::optional<permission::Permission> guide;

    // For example, a json call from window "w" with body "{}" gives "get_settings(w,json,{})". Raw
    // bodies are appended byte for byte, NULs included.
    std::string seen(const Call& c, const std::string& what) {
        return what + "(" + c.window + (c.raw ? ",raw," : ",json,") + c.body + ")";
    }

    // The comma operator logs first and then returns the stored result.
    app::JsonResult render_opts(const Call& c) override { return log.push_back(seen(c, "render_opts")), json; }
    app::BytesResult render_input(const Call& c) override { return log.push_back(seen(c, "render_input")), bytes; }
    app::NullResult render_output(const Call& c) override { return log.push_back(seen(c, "render_output")), null_result; }
    // This logs the parsed id instead of the body, so the duplicate-key case shows which value won
    // ("b") and the empty-id case logs "preview_state ".
    app::JsonResult preview_state(const Call& c, const std::string& id) override {
        log.push_back("preview_state " + id);
        (void)c;
        return json;
    }
    app::BytesResult preview_original(const Call& c) override { return log.push_back(seen(c, "preview_original")), bytes; }
    app::JsonResult highlight_start(const Call&, const std::vector<record::Rect>& r) override {
        log.push_back("highlight_start");
        rects = r;
        return json;
    }
    app::JsonResult highlight_save(const Call& c) override { return log.push_back(seen(c, "highlight_save")), json; }
    // The overlay handlers return nothing. The overlay test expects handle_command to answer null
    // itself and to run these later through the posted task.
    void overlay_done(const app::OverlayDrag& d) override {
        log.push_back("overlay_done");
        drag = d;
    }
    void overlay_cancel() override { log.push_back("overlay_cancel"); }
    app::SettingsResult get_settings(const Call& c) override { return log.push_back(seen(c, "get_settings")), stored; }
    app::SettingsResult set_settings(const Call&, const settings::Settings& s) override {
        log.push_back("set_settings");
        saved = s;
        return stored;
    }
    std::optional<permission::PermissionStatus> permission_status(const Call&) override {
        log.push_back("permission_status");
        return status;
    }
    app::NullResult start_guide(const Call&, permission::Permission p) override {
        log.push_back("start_guide");
        guide = p;
        return null_result;
    }
    app::NullResult finish_permission_setup(const Call& c) override {
        log.push_back(seen(c, "finish_permission_setup"));
        return null_result;
    }
};

// The main thread as a queue that the test drains.
struct MainQueue {
    // Posted tasks, run first in, first out, only when drain is called.
    std::deque<std::function<void()>> tasks;
    // The lambda captures this, so the queue must outlive every task posted through it. Each test
    // keeps q alive until after its drain.
    app::PostToMain post() {
        return [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    }
    // Each task is moved out and popped before it runs, so a task that posts more work adds to the
    // back without disturbing the task being run. Tasks posted during drain run in the same loop.
    void drain() {
        while (!tasks.empty()) {
            auto t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }
};

// This collects every answer, so a test can tell a missing answer from a duplicate one.
struct Outcome {
    std::vector<Answer> answers;
};

// The answer callback writes into out by reference. Results are read right after handle_command
// returns, so only answers given during the call are counted.
Outcome run(FakeHandlers& h, MainQueue& q, const Call& call) {
    Outcome out;
    app::handle_command(h, q.post(), call, [&](Answer a) { out.answers.push_back(std::move(a)); });
    return out;
}

// Call is built as {window, command, raw, body}. The window defaults to "w", which appears in the
// seen log lines.
Call json_call(std::string command, std::string body, std::string window = "w") {
    return Call{std::move(window), std::move(command), false, std::move(body)};
}
Call raw_call(std::string command, std::string body, std::string window = "w") {
    return Call{std::move(window), std::move(command), true, std::move(body)};
}

// These build expected answers to compare against. Byte answers use Answer::bytes directly.
Answer err(std::string text) { return Answer::error(std::move(text)); }
Answer json(std::string text) { return Answer::json(std::move(text)); }

// If there is not exactly one answer, the ASSERT returns from this helper only. The calling loop
// goes on to the next case.
void expect_answer(const Outcome& o, const Answer& want, const std::string& what) {
    ASSERT_EQ(o.answers.size(), 1u) << what;
    EXPECT_EQ(o.answers[0].ok, want.ok) << what;
    EXPECT_EQ(o.answers[0].raw, want.raw) << what;
    EXPECT_EQ(o.answers[0].body, want.body) << what;
}

// The expected error text is taken from the settings parser itself, so the table does not repeat
// its wording. The JSON given must parse, because *v is dereferenced.
std::string settings_fault(const std::string& json_text) {
    auto v = util::json::parse(json_text);
    return settings::from_value(*v).error();
}

// Same as settings_fault, for the permission parser's error text.
std::string permission_fault(const std::string& json_text) {
    auto v = util::json::parse(json_text);
    return permission::permission_from_json(*v).error();
}

const std::string kPng("\x89PNG\r\n\x1a\n\0\0raw", 14);
const std::string kStoredJson = settings::to_compact_json(settings::Settings{"AB", "/tmp/shots", true, false});

TEST(CommandTable, CallsToAnswers) {
    // An empty log means dispatch refused the call before any handler ran.
    struct Case {
        Call call;
        Answer answer;
        std::vector<std::string> log;
    } cases[] = {
        // Unknown names, matched exactly and case-sensitively.
        {json_call("quit", "{}"), err("Command quit not found"), {}},
        {json_call("Get_settings", "{}"), err("Command Get_settings not found"), {}},
        {json_call("listen", "{}"), err("Command listen not found"), {}},
        {raw_call("", ""), err("Command  not found"), {}},

        // Commands without page arguments; the body is not read.
        {json_call("get_settings", ""), json(kStoredJson), {"get_settings(w,json,)"}},
        {json_call("get_settings", "{not json"), json(kStoredJson), {"get_settings(w,json,{not json)"}},
        {json_call("render_opts", "{}", "renderer-3"), json(R"({"ok":true})"), {"render_opts(renderer-3,json,{})"}},
        {json_call("permission_status", "{}"), json(R"({"screen_recording":true,"accessibility":false})"), {"permission_status"}},
        {json_call("finish_permission_setup", "{}", "settings"), json("null"), {"finish_permission_setup(settings,json,{})"}},

        // Raw answers pass the bytes through untouched.
        {json_call("render_input", "{}"), Answer::bytes(kPng), {"render_input(w,json,{})"}},
        {json_call("preview_original", "{}"), Answer::bytes(kPng), {"preview_original(w,json,{})"}},

        // Raw bodies reach their handlers as they came, JSON ones too.
        {raw_call("render_output", kPng), json("null"), {"render_output(w,raw," + kPng + ")"}},
        {json_call("render_output", R"({"error":"canvas"})"), json("null"), {R"(render_output(w,json,{"error":"canvas"}))"}},
        {raw_call("highlight_save", kPng), json(R"({"ok":true})"), {"highlight_save(w,raw," + kPng + ")"}},
        {json_call("highlight_save", R"({"png":[1,2]})"), json(R"({"ok":true})"), {R"(highlight_save(w,json,{"png":[1,2]}))"}},

        // Typed arguments.
        {json_call("preview_state", R"({"id":"0198c2f0-0000-7000-8000-000000000001"})"), json(R"({"ok":true})"),
         {"preview_state 0198c2f0-0000-7000-8000-000000000001"}},
        {json_call("preview_state", R"({"id":"a","id":"b"})"), json(R"({"ok":true})"), {"preview_state b"}},
        {json_call("preview_state", R"({"other":1,"id":""})"), json(R"({"ok":true})"), {"preview_state "}},
        {json_call("preview_state", R"({"id":5})"),
         err("invalid args `id` for command `preview_state`: invalid type: integer `5`, expected a string"), {}},
        {json_call("preview_state", R"({"id":null})"),
         err("invalid args `id` for command `preview_state`: invalid type: null, expected a string"), {}},
        {json_call("preview_state", R"({"ID":"x"})"), err("command preview_state missing required key id"), {}},
        {json_call("preview_state", ""), err("command preview_state missing required key id"), {}},
        {json_call("preview_state", R"(["id"])"), err("command preview_state missing required key id"), {}},
        {json_call("preview_state", R"("id")"), err("command preview_state missing required key id"), {}},
        {raw_call("preview_state", R"({"id":"x"})"),
         err("command preview_state expected a value for key id but the IPC call used a bytes payload"), {}},
        {json_call("preview_state", "{\"id\":"),
         err("invalid args `id` for command `preview_state`: EOF while parsing a value at line 1 column 6"), {}},

        {json_call("highlight_start", R"({"rects":[]})"), json(R"({"ok":true})"), {"highlight_start"}},
        {json_call("highlight_start", R"({"rects":[{"x":1,"y":2,"w":3,"h":4}]})"),
         err("invalid args `rects` for command `highlight_start`: invalid type: map, expected an array of length 4"), {}},
        {json_call("highlight_start", R"({"rects":[[1,2,3]]})"),
         err("invalid args `rects` for command `highlight_start`: invalid length 3, expected an array of length 4"), {}},
        {json_call("highlight_start", R"({"rects":[[1,2,3,-4]]})"),
         err("invalid args `rects` for command `highlight_start`: invalid value: integer `-4`, expected u32"), {}},
        {json_call("highlight_start", R"({"rects":[[1,2,3,4294967296]]})"),
         err("invalid args `rects` for command `highlight_start`: invalid value: integer `4294967296`, expected u32"), {}},
        {json_call("highlight_start", R"({"rects":[[1,2,3,4.5]]})"),
         err("invalid args `rects` for command `highlight_start`: invalid type: floating point `4.5`, expected u32"), {}},
        {json_call("highlight_start", R"({"rects":"0,0,1,1"})"),
         err("invalid args `rects` for command `highlight_start`: invalid type: string \"0,0,1,1\", expected a sequence"), {}},
        {raw_call("highlight_start", "[[1,2,3,4]]"),
         err("command highlight_start expected a value for key rects but the IPC call used a bytes payload"), {}},

        {json_call("set_settings", "{}"), err("command set_settings missing required key settings"), {}},
        {json_call("set_settings", R"({"settings":{"captured_by":"  AB ","delay":true}})"), json(kStoredJson),
         {"set_settings"}},
        {json_call("set_settings", R"({"settings":5})"),
         err("invalid args `settings` for command `set_settings`: " + settings_fault("5")), {}},
        {json_call("set_settings", R"({"settings":{"delay":"yes"}})"),
         err("invalid args `settings` for command `set_settings`: " + settings_fault(R"({"delay":"yes"})")), {}},
        {raw_call("set_settings", "{}"),
         err("command set_settings expected a value for key settings but the IPC call used a bytes payload"), {}},

        {json_call("start_guide", R"({"permission":"accessibility"})"), json("null"), {"start_guide"}},
        {json_call("start_guide", R"({"permission":"camera"})"),
         err("invalid args `permission` for command `start_guide`: " + permission_fault(R"("camera")")), {}},
        {json_call("start_guide", R"({"permission":0})"),
         err("invalid args `permission` for command `start_guide`: " + permission_fault("0")), {}},
        {json_call("start_guide", "{}"), err("command start_guide missing required key permission"), {}},
    };
    // Fresh handlers and a fresh queue for each case keep logs and tasks from leaking between
    // cases.
    for (const auto& c : cases) {
        FakeHandlers h;
        MainQueue q;
        const std::string what = c.call.command + " " + c.call.body;
        expect_answer(run(h, q, c.call), c.answer, what);
        EXPECT_EQ(h.log, c.log) << what;
        // None of these commands posts work. Only the overlay commands do.
        EXPECT_TRUE(q.tasks.empty()) << what;
    }
}

TEST(CommandTable, ArgumentsReachTheHandlerTyped) {
    FakeHandlers h;
    MainQueue q;
    // 4294967295 is the largest u32 and must arrive unchanged, while 4294967296 is refused in the
    // table test.
    run(h, q, json_call("highlight_start", R"({"rects":[[1,2,3,4],[0,0,4294967295,1]]})"));
    EXPECT_EQ(h.rects, (std::vector<record::Rect>{{1, 2, 3, 4}, {0, 0, 4294967295u, 1}}));

    // All four settings fields are given here. The table case with only captured_by and delay
    // shows missing fields are accepted too.
    run(h, q, json_call("set_settings",
                        R"({"settings":{"captured_by":"AB","save_folder":"/x","delay":true,"daily_update_check":false}})"));
    ASSERT_TRUE(h.saved);
    EXPECT_EQ(*h.saved, (settings::Settings{"AB", "/x", true, false}));

    run(h, q, json_call("start_guide", R"({"permission":"screen_recording"})"));
    EXPECT_EQ(h.guide, permission::Permission::ScreenRecording);
}

TEST(CommandTable, HandlerFailuresAnswerTheirText) {
    FakeHandlers h;
    MainQueue q;
    // Every handler kind now fails, so each case checks that the failure text itself becomes the
    // error answer.
    h.json = util::unexpected(std::string("no capture to render"));
    h.bytes = util::unexpected(std::string("preview: gone"));
    h.null_result = util::unexpected(std::string("open failed: exit status: 1"));
    h.stored = util::unexpected(std::string("Save folder not writable"));
    // For permission_status, nullopt is answered as JSON null, not as an error.
    h.status = std::nullopt;
    struct Case {
        Call call;
        Answer answer;
    } cases[] = {
        {json_call("render_opts", "{}"), err("no capture to render")},
        {json_call("render_input", "{}"), err("preview: gone")},
        {raw_call("render_output", kPng), err("open failed: exit status: 1")},
        {json_call("get_settings", "{}"), err("Save folder not writable")},
        {json_call("set_settings", R"({"settings":{}})"), err("Save folder not writable")},
        {json_call("start_guide", R"({"permission":"accessibility"})"), err("open failed: exit status: 1")},
        // Where the permissions cannot be tested the answer is null, not a failure.
        {json_call("permission_status", "{}"), json("null")},
    };
    // h and q are shared across these cases because only the answers are checked, not the log.
    for (const auto& c : cases) expect_answer(run(h, q, c.call), c.answer, c.call.command);
}

TEST(CommandTable, OverlayCommandsPostTheirWorkAndAnswerNullAtOnce) {
    FakeHandlers h;
    MainQueue q;
    // Numbers are read as doubles: "4e2" becomes 400 and the integer -3 becomes -3.0, as the
    // expected drag shows.
    auto out = run(h, q, json_call("overlay_done",
                                   R"({"m":2,"from":[10.5,20],"to":[-3,4e2],"view":[1920,1080]})", "overlay-2"));
    expect_answer(out, json("null"), "overlay_done");
    // The answer is already given, but the handler has not run yet. It runs only when the queue is
    // drained.
    EXPECT_TRUE(h.log.empty());  // not run before the main thread gets to it
    ASSERT_EQ(q.tasks.size(), 1u);
    q.drain();
    EXPECT_EQ(h.log, std::vector<std::string>{"overlay_done"});
    EXPECT_EQ(h.drag, (app::OverlayDrag{2, {10.5, 20}, {-3, 400}, {1920, 1080}}));

    h.log.clear();
    // overlay_cancel takes no arguments, so an empty json body and a raw "xx" body are treated the
    // same.
    for (const Call& call : {json_call("overlay_cancel", ""), raw_call("overlay_cancel", "xx")}) {
        expect_answer(run(h, q, call), json("null"), "overlay_cancel");
        EXPECT_TRUE(h.log.empty());
        q.drain();
        EXPECT_EQ(h.log, std::vector<std::string>{"overlay_cancel"});
        h.log.clear();
    }
}

// Every rejected overlay_done must answer the parse error and leave the queue empty. The last case
// shows "m" is the first key reported.
TEST(CommandTable, OverlayDoneWithBadArgumentsPostsNothing) {
    struct Case {
        Call call;
        std::string error;
    } cases[] = {
        {json_call("overlay_done", R"({"from":[0,0],"to":[1,1],"view":[2,2]})"),
         "command overlay_done missing required key m"},
        {json_call("overlay_done", R"({"m":0,"from":[0,0],"to":[1,1]})"),
         "command overlay_done missing required key view"},
        {json_call("overlay_done", R"({"m":-1,"from":[0,0],"to":[1,1],"view":[2,2]})"),
         "invalid args `m` for command `overlay_done`: invalid value: integer `-1`, expected u32"},
        {json_call("overlay_done", R"({"m":1.5,"from":[0,0],"to":[1,1],"view":[2,2]})"),
         "invalid args `m` for command `overlay_done`: invalid type: floating point `1.5`, expected u32"},
        {json_call("overlay_done", R"({"m":"0","from":[0,0],"to":[1,1],"view":[2,2]})"),
         "invalid args `m` for command `overlay_done`: invalid type: string \"0\", expected u32"},
        {json_call("overlay_done", R"({"m":0,"from":[0],"to":[1,1],"view":[2,2]})"),
         "invalid args `from` for command `overlay_done`: invalid length 1, expected an array of length 2"},
        {json_call("overlay_done", R"({"m":0,"from":[0,0],"to":{"x":1,"y":1},"view":[2,2]})"),
         "invalid args `to` for command `overlay_done`: invalid type: map, expected an array of length 2"},
        {json_call("overlay_done", R"({"m":0,"from":[0,0],"to":[1,1],"view":["a",2]})"),
         "invalid args `view` for command `overlay_done`: invalid type: string \"a\", expected f64"},
        {json_call("overlay_done", R"({"m":0,"from":[0,0],"to":[1,1e999],"view":[2,2]})"),
         "invalid args `to` for command `overlay_done`: invalid value: floating point `1e999`, expected f64"},
        {raw_call("overlay_done", "{}"),
         "command overlay_done expected a value for key m but the IPC call used a bytes payload"},
    };
    // Fresh objects for each case, so an empty queue proves this call posted nothing.
    for (const auto& c : cases) {
        FakeHandlers h;
        MainQueue q;
        expect_answer(run(h, q, c.call), err(c.error), c.call.body);
        EXPECT_TRUE(q.tasks.empty()) << c.call.body;
    }
}

// Each command name is tried with each body as both json and raw, and must answer exactly once.
// The bodies include empty and non-UTF-8 input, 100000-deep nesting, an unterminated
// 5,000,000-character string, huge numbers and a lone surrogate escape.
TEST(CommandTable, MalformedAndOversizedBodiesAreAnsweredOnce) {
    // "[1,2,3,4]," is added in 10-byte steps until the text is at least 1 << 20 = 1048576 bytes.
    // The closing "[1,2,3,4]]}" then keeps it valid JSON, so only its size can cause a refusal.
    std::string big_rects = R"({"rects":[)";
    while (big_rects.size() < (std::size_t{1} << 20)) big_rects += "[1,2,3,4],";
    big_rects += "[1,2,3,4]]}";
    const std::vector<std::string> bodies = {
        "",
        std::string("\0\0\0", 3),
        "\xff\xfe{",
        std::string(100000, '['),
        std::string(100000, '{'),
        R"({"id":")" + std::string(5000000, 'x'),
        R"({"rects":[[1,2,3,4)",
        R"({"m":99999999999999999999999,"from":[1e400,-1e400]})",
        R"({"settings":{"save_folder":"\ud800"}})",
        big_rects,
    };
    for (std::string_view name : app::kCommandNames) {
        for (const auto& body : bodies) {
            for (bool raw : {false, true}) {
                FakeHandlers h;
                MainQueue q;
                const Call call{"w", std::string(name), raw, body};
                auto out = run(h, q, call);
                EXPECT_EQ(out.answers.size(), 1u) << name << " " << body.substr(0, 40);
                // Draining here runs any posted overlay work while h and q are still alive.
                q.drain();
            }
        }
    }

    // Arguments beyond the limit are refused before they are parsed.
    FakeHandlers h;
    // The valid but oversized body is sent again on its own, to check the exact error prefix.
    MainQueue q;
    auto out = run(h, q, json_call("highlight_start", big_rects));
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_FALSE(out.answers[0].ok);
    EXPECT_TRUE(out.answers[0].body.starts_with(
        "invalid args `rects` for command `highlight_start`: arguments too large: "))
        << out.answers[0].body;
    // An empty log shows the refusal came before any handler ran.
    EXPECT_TRUE(h.log.empty());
}

// Every command of the table has a grant in the access table, and the access
// table names no page command that the table does not handle.
TEST(CommandTable, MatchesTheAccessTable) {
    // Every grant except the listen command is collected. The table test shows listen is not a
    // command that handle_command serves.
    const auto access = config::default_access_table();
    std::vector<std::string> granted;
    for (const auto& e : access.entries()) {
        if (e.command != config::kListenCommand) granted.push_back(e.command);
    }
    std::vector<std::string> names(app::kCommandNames.begin(), app::kCommandNames.end());
    // Both lists are sorted because order does not matter. A name granted twice would still make
    // them differ.
    std::sort(names.begin(), names.end());
    std::sort(granted.begin(), granted.end());
    EXPECT_EQ(names, granted);
}

}  // namespace
