// The footer's inputs and the renderer page's three commands.
#include <gtest/gtest.h>

#include "main/capture_fixture.h"
#include "main/render.h"

namespace app::test {
namespace {

// Shared footer options with empty capturer, window title, URL and highlight time and a scale of
// 2. `start_job` hands the same value to the waiting render, so the `render_opts` answer must
// equal `kOptsJson` byte for byte.
const FooterOpts kOpts{"", "2026-11-06T10:00:00.000Z", "Notes", "", "", 2, ""};
// The expected JSON lists seven keys in the struct's field order. Empty strings are written out
// rather than dropped, and the scale 2 is written as 2.0.
const std::string kOptsJson =
    R"({"capturedBy":"","capturedAt":"2026-11-06T10:00:00.000Z","appName":"Notes",)"
    R"("windowTitle":"","url":"","scale":2.0,"highlightedAt":""})";

TEST(FooterOptsJson, SevenKeysInOrderWithEmptyTextsKept) {
    EXPECT_EQ(to_json(kOpts), kOptsJson);
    // Each free text carries a character that needs escaping: a double quote, a backslash, a tab,
    // and a lone 0xFF byte that is not valid UTF-8.
    const FooterOpts full{"Jo \"J\" Doe", "2026-11-06T10:00:00.000Z", "Ed\\it", "Tab\there",
                          "https://example.org/\xff", 1.5, "2026-11-06T10:05:00.000Z"};
    EXPECT_EQ(to_json(full),
              R"({"capturedBy":"Jo \"J\" Doe","capturedAt":"2026-11-06T10:00:00.000Z",)"
              R"("appName":"Ed\\it","windowTitle":"Tab\there",)"
              "\"url\":\"https://example.org/\xEF\xBF\xBD\",\"scale\":1.5,"
              R"("highlightedAt":"2026-11-06T10:05:00.000Z"})");
}

// `footer_opts` takes the URL from the text record and leaves highlightedAt empty here. Both CRLF
// pairs and a lone trailing CR become a single LF.
TEST(FooterOptsOfACapture, NormalizesLineEndingsOfTheFreeTexts) {
    record::Meta meta;
    meta.captured_by = "Jo\r\nDoe";
    meta.captured_at_utc = "2026-11-06T10:00:00.000Z";
    meta.source.app_name = "Notes\r";
    meta.source.window_title = "Draft\r\n1";
    meta.monitor.scale_factor = 1.25;
    record::Text text;
    text.url = "https://example.org/\r\nx";
    EXPECT_EQ(footer_opts(meta, text),
              (FooterOpts{"Jo\nDoe", "2026-11-06T10:00:00.000Z", "Notes\n", "Draft\n1",
                          "https://example.org/\nx", 1.25, ""}));
}

// Fixture that plants one footer job in the shared state and lets each test check what happened to
// it.
class RenderCommands : public CaptureTest {
public:
    // A render waiting on "renderer-3"; the test holds the receiving end.
    util::OneShot<RenderReply>::Receiver start_job() {
        // The sender goes into the job and the receiver goes back to the test. Once a command
        // answers the job, the reply becomes visible through the receiver.
        auto [sender, receiver] = util::OneShot<RenderReply>::make();
        // The job is bound to the window label "renderer-3", with `kOpts` as its options and "PNG
        // bytes" as its input.
        state().render_job.set(RenderJob{"renderer-3", kOpts, "PNG bytes", std::move(sender)});
        return std::move(receiver);
    }
    bool job_left() {
        // Reads the optional job under the state's lock. It is true until a `render_output` for
        // the right window takes the job.
        return state().render_job.with([](std::optional<RenderJob>& j) { return j.has_value(); });
    }
};

// Only an exact match of the window label reaches the job: "renderer-30" is refused like
// "renderer-4". Only `render_output` consumes the job and answers the render. A raw body is taken
// as the finished PNG. A JSON body whose "error" is a string becomes "Footer not drawn: <text>". A
// non-string error, a missing error key or a non-JSON body all give "unknown error".
TEST_F(RenderCommands, AnswerOnlyTheJobsOwnWindow) {
    struct Case {
        const char* name;
        std::string window;
        std::string command;
        bool raw;
        std::string body;
        Answer answer;
        std::optional<RenderReply> reply;  // what the waiting render got
        bool job_left;
    };
    const Case cases[] = {
        {"options", "renderer-3", "render_opts", false, "{}", Answer::json(kOptsJson),
         std::nullopt, true},
        {"options to another renderer", "renderer-4", "render_opts", false, "{}",
         Answer::error("no footer job"), std::nullopt, true},
        {"input as raw bytes", "renderer-3", "render_input", false, "{}",
         Answer::bytes("PNG bytes"), std::nullopt, true},
        {"input to a label that only begins like the job's", "renderer-30", "render_input", false,
         "{}", Answer::error("no footer job"), std::nullopt, true},
        {"output of the finished PNG", "renderer-3", "render_output", true, "\x89PNG rendered",
         Answer::json("null"), RenderReply("\x89PNG rendered"), false},
        {"output of a failure", "renderer-3", "render_output", false,
         R"({"error":"canvas is tainted"})", Answer::json("null"),
         RenderReply(util::unexpected(std::string("Footer not drawn: canvas is tainted"))),
         false},
        {"output of a failure without a text", "renderer-3", "render_output", false,
         R"({"error":42})", Answer::json("null"),
         RenderReply(util::unexpected(std::string("Footer not drawn: unknown error"))), false},
        {"output of a failure without an error", "renderer-3", "render_output", false,
         R"({"message":"x"})", Answer::json("null"),
         RenderReply(util::unexpected(std::string("Footer not drawn: unknown error"))), false},
        {"output of a body that is no JSON", "renderer-3", "render_output", false, "oops",
         Answer::json("null"),
         RenderReply(util::unexpected(std::string("Footer not drawn: unknown error"))), false},
        {"output from another window", "renderer-2", "render_output", true, "\x89PNG",
         Answer::error("no footer job"), std::nullopt, true},
    };
    // Each case starts from a fresh job and receiver, so a case that consumed the job cannot
    // affect the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = start_job();
        // The last argument says whether the body arrives as raw bytes instead of JSON text.
        const Answer a = call(c.window, c.command, c.body, c.raw);
        // Ok flag, raw flag and body are compared together, so one mismatch reports all three.
        EXPECT_EQ(std::tuple(a.ok, a.raw, a.body), std::tuple(c.answer.ok, c.answer.raw, c.answer.body));
        EXPECT_EQ(job_left(), c.job_left);
        // A zero wait only polls. An empty result means the render has not been answered yet.
        std::optional<RenderReply> got = receiver.wait_for(std::chrono::milliseconds(0));
        ASSERT_EQ(got.has_value(), c.reply.has_value());
        if (got) {
            ASSERT_EQ(got->has_value(), c.reply->has_value());
            // A reply is either PNG bytes or an error string. Once both sides agree on which kind
            // they hold, the payloads are compared.
            EXPECT_EQ(got->has_value() ? got->value() : got->error(),
                      c.reply->has_value() ? c.reply->value() : c.reply->error());
        }
        // Cases that leave the job in place would otherwise carry it into the next iteration,
        // where `start_job` sets it again.
        state().render_job.set(std::nullopt);
    }
}

// The first output takes the job and answers "null", so an identical second output finds nothing.
// The render still got the first PNG.
TEST_F(RenderCommands, ASecondOutputFindsNoJob) {
    auto receiver = start_job();
    EXPECT_EQ(call("renderer-3", "render_output", "\x89PNG", true).body, "null");
    const Answer again = call("renderer-3", "render_output", "\x89PNG", true);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.body, "no footer job");
    EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(0))->value(), "\x89PNG");
}

// With no job set, all three commands answer the same error, whatever the window label.
TEST_F(RenderCommands, WithoutAJobEveryCommandFindsNone) {
    for (const char* command : {"render_opts", "render_input", "render_output"}) {
        const Answer a = call("renderer-0", command, "{}");
        EXPECT_FALSE(a.ok) << command;
        EXPECT_EQ(a.body, "no footer job") << command;
    }
}

// The receiver is destroyed at the end of the inner block. The output must then still be answered
// and must clear the job rather than fail on the abandoned sender.
TEST_F(RenderCommands, AnOutputAfterTheRenderGaveUpIsDropped) {
    {
        auto receiver = start_job();
    }  // the render stopped waiting
    EXPECT_EQ(call("renderer-3", "render_output", "\x89PNG", true).body, "null");
    EXPECT_FALSE(job_left());
}

}  // namespace
}  // namespace app::test
