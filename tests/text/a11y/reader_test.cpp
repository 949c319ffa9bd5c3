#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_tree.h"
#include "text/a11y.h"
#include "text/url.h"

namespace {

using namespace std::chrono_literals;
using text::SourceDescription;
using text::a11y::Rect;
using text::url::Kind;

text::Deadline later() { return std::chrono::steady_clock::now() + 60s; }
text::Deadline past() { return std::chrono::steady_clock::now() - 1s; }

SourceDescription area(Rect r, std::string title = "", double scale = 1.0) {
    SourceDescription s;
    s.pid = 4242;
    s.window_title = std::move(title);
    s.x = r.x;
    s.y = r.y;
    s.width = r.width;
    s.height = r.height;
    s.scale = scale;
    return s;
}

// A deadline that the reads before the one that passes it meet on any
// machine, however busy: they take microseconds.
text::Deadline soon() { return std::chrono::steady_clock::now() + 2s; }

// Sleeps past the deadline on the first read of the node it is set on.
void pass_deadline_on_read(const fake::NodePtr& n, text::Deadline deadline) {
    n->on_read = [deadline, done = false](std::string_view) mutable {
        if (!done) std::this_thread::sleep_until(deadline + 1ms);
        done = true;
    };
}

fake::NodePtr text_node(std::string name, Rect frame, std::string value) {
    auto n = fake::node(std::move(name), frame);
    n->attrs["AXValue"] = std::move(value);
    return n;
}

// A window of 800x600 points: a toolbar with an address field at the top,
// labels, a password field, a group without a frame, an element outside the
// area and an element with an empty frame.
struct Window {
    fake::NodePtr window = fake::node("window", Rect{0, 0, 800, 600});
    fake::NodePtr toolbar = fake::node("toolbar", Rect{0, 0, 800, 40});
    fake::NodePtr field = text_node("field", {100, 5, 600, 30}, "  https://example.test/a \n");
    fake::NodePtr hello = text_node("hello", {10, 50, 100, 20}, "Hello,\n\tdear");
    fake::NodePtr group = fake::node("group");
    fake::NodePtr world = text_node("world", {10, 80, 100, 20}, " \u00A0 ");
    fake::NodePtr password = text_node("password", {10, 110, 100, 20}, "secret");
    fake::NodePtr in_password = text_node("in_password", {10, 110, 100, 20}, "hidden");
    fake::NodePtr far = text_node("far", {700, 500, 50, 50}, "far away");
    fake::NodePtr in_far = text_node("in_far", {10, 50, 100, 20}, "lost");
    fake::NodePtr flat = fake::node("flat", Rect{0, 0, 0, 0});
    fake::NodePtr again = text_node("again", {10, 140, 100, 20}, "again ");

    Window() {
        window->attrs["AXRole"] = std::string("AXWindow");
        window->attrs["AXTitle"] = std::string("Editor");
        toolbar->attrs["AXRole"] = std::string("AXToolbar");
        field->attrs["AXRole"] = std::string("AXTextField");
        world->attrs["AXTitle"] = std::string("World");
        password->attrs["AXRole"] = std::string("AXSecureTextField");
        fake::add(window, {toolbar, hello, group, far, flat});
        fake::add(toolbar, {field});
        fake::add(group, {world, password});
        fake::add(password, {in_password});
        fake::add(far, {in_far});
        fake::add(flat, {again});
    }
};

class Reader : public ::testing::Test {
protected:
    void SetUp() override { fake::counters() = {}; }
    void TearDown() override { EXPECT_EQ(fake::counters().live, 0) << "element not released"; }
};

TEST_F(Reader, WalkGathersVisibleTextsInDocumentOrder) {
    Window w;
    fake::Handle h(w.window);
    auto g = text::a11y::walk(h, area({0, 45, 400, 200}), later());
    EXPECT_FALSE(g.timed_out);
    EXPECT_EQ(g.texts, (std::vector<std::string>{"Editor", "Hello,\n\tdear", "World", "again "}));
    // Subtrees outside the area and below a password field are never opened.
    EXPECT_FALSE(fake::was_read("toolbar.AXChildren"));
    EXPECT_FALSE(fake::was_read("field.AXPosition"));
    EXPECT_FALSE(fake::was_read("far.AXChildren"));
    EXPECT_FALSE(fake::was_read("in_far.AXPosition"));
    EXPECT_FALSE(fake::was_read("password.AXValue"));
    EXPECT_FALSE(fake::was_read("in_password.AXPosition"));
    // Elements without a frame or with an empty one give nothing themselves.
    EXPECT_FALSE(fake::was_read("group.AXValue"));
    EXPECT_FALSE(fake::was_read("flat.AXValue"));
}

TEST_F(Reader, WalkSkipsSecureFieldsBySubroleAndUsesTheScale) {
    Window w;
    w.password->attrs.erase("AXRole");
    w.password->attrs["AXSubrole"] = std::string("AXSecureTextField");
    fake::Handle h(w.window);
    // At scale 2 "hello" covers y 100..140, "world" 160..200, the password
    // field 220..260 and "again" 280..320.
    auto g = text::a11y::walk(h, area({0, 100, 400, 160}, "", 2.0), later());
    EXPECT_EQ(g.texts, (std::vector<std::string>{"Editor", "Hello,\n\tdear", "World"}));
}

TEST_F(Reader, WalkTakesTheFirstNonBlankTextAttribute) {
    struct Case {
        std::optional<text::a11y::Value> value, title, description;
        std::optional<std::string> expected;
    };
    auto s = [](const char* t) { return std::optional<text::a11y::Value>(std::string(t)); };
    std::vector<Case> cases;
    cases.push_back({s("v"), s("t"), s("d"), "v"});
    cases.push_back({s(" \t"), s(" t "), s("d"), " t "});
    cases.push_back({text::a11y::Url{"u"}, std::nullopt, s("d"), "d"});
    cases.push_back({text::a11y::OtherValue{}, s(""), s("\n"), std::nullopt});
    for (auto& c : cases) {
        auto n = fake::node("n", Rect{0, 0, 10, 10});
        auto put = [&](const char* name, std::optional<text::a11y::Value>& v) {
            if (!v) return;
            if (auto* str = std::get_if<std::string>(&*v)) n->attrs[name] = *str;
            if (auto* u = std::get_if<text::a11y::Url>(&*v)) n->attrs[name] = *u;
            if (std::holds_alternative<text::a11y::OtherValue>(*v)) {
                n->attrs[name] = text::a11y::OtherValue{};
            }
        };
        put("AXValue", c.value);
        put("AXTitle", c.title);
        put("AXDescription", c.description);
        fake::Handle h(n);
        auto g = text::a11y::walk(h, area({0, 0, 100, 100}), later());
        if (c.expected) {
            EXPECT_EQ(g.texts, std::vector<std::string>{*c.expected});
        } else {
            EXPECT_TRUE(g.texts.empty());
        }
    }
}

// A notebook of two pages as toolkits expose it: the tab list spans the tab
// row and the page; each page tab reports the extent of its tab alone and
// holds its page as its child. The visible page lies below the tab row, the
// other page's elements far off the screen.
struct Notebook {
    static constexpr double kOff = -2147483648.0;
    fake::NodePtr window = fake::node("window", Rect{0, 0, 800, 600});
    fake::NodePtr tabs = fake::node("tabs", Rect{0, 100, 800, 500});
    fake::NodePtr shown_tab = fake::node("shown_tab", Rect{10, 100, 80, 30});
    fake::NodePtr shown_page = fake::node("shown_page", Rect{0, 140, 800, 460});
    fake::NodePtr total = text_node("total", {10, 150, 200, 20}, "Invoice total");
    fake::NodePtr paid = text_node("paid", {10, 180, 200, 20}, "Paid in full");
    fake::NodePtr hidden_tab = fake::node("hidden_tab", Rect{100, 100, 80, 30});
    fake::NodePtr hidden_page = fake::node("hidden_page", Rect{kOff, kOff, 800, 460});
    fake::NodePtr hidden_text = text_node("hidden_text", {kOff, kOff, 200, 20}, "Hidden text");

    Notebook() {
        for (auto* tab : {&shown_tab, &hidden_tab}) {
            (*tab)->attrs["AXRole"] = std::string(text::a11y::kPageTabRole);
        }
        shown_tab->attrs["AXTitle"] = std::string("Summary");
        hidden_tab->attrs["AXTitle"] = std::string("Details");
        fake::add(window, {tabs});
        fake::add(tabs, {shown_tab, hidden_tab});
        fake::add(shown_tab, {shown_page});
        fake::add(shown_page, {total, paid});
        fake::add(hidden_tab, {hidden_page});
        fake::add(hidden_page, {hidden_text});
    }
};

TEST_F(Reader, WalkJudgesAPageTabByItsPage) {
    struct Case {
        const char* name;
        Rect area;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"page_without_the_tab_row", {0, 140, 800, 460}, {"Invoice total", "Paid in full"}},
        {"tab_row_alone", {0, 100, 800, 30}, {"Summary", "Details"}},
        {"whole_window", {0, 0, 800, 600}, {"Summary", "Invoice total", "Paid in full", "Details"}},
        {"below_the_page_texts", {0, 300, 800, 300}, {}},
    };
    for (const auto& c : cases) {
        fake::counters() = {};
        Notebook n;
        {
            fake::Handle h(n.window);
            auto g = text::a11y::walk(h, area(c.area), later());
            EXPECT_EQ(g.texts, c.texts) << c.name;
        }
        // The hidden page lies outside every area and is never opened.
        EXPECT_FALSE(fake::was_read("hidden_page.AXChildren")) << c.name;
        EXPECT_FALSE(fake::was_read("hidden_text.AXPosition")) << c.name;
        EXPECT_EQ(fake::counters().live, 0) << c.name;
    }
}

TEST_F(Reader, WalkOpensElementsDownToDepth64) {
    std::vector<fake::NodePtr> chain;
    for (int i = 0; i < 70; ++i) {
        chain.push_back(text_node("d" + std::to_string(i), {0, 0, 10, 10}, std::to_string(i)));
        if (i > 0) fake::add(chain[i - 1], {chain[i]});
    }
    fake::Handle h(chain[0]);
    auto g = text::a11y::walk(h, area({0, 0, 100, 100}), later());
    ASSERT_EQ(g.texts.size(), 65u);
    EXPECT_EQ(g.texts.back(), "64");
    EXPECT_TRUE(fake::was_read("d64.AXValue"));
    EXPECT_FALSE(fake::was_read("d64.AXChildren"));
}

TEST_F(Reader, WalkStopsAtTheDeadlineKeepingWhatItGathered) {
    Window w;
    auto deadline = soon();
    pass_deadline_on_read(w.hello, deadline);
    fake::Handle h(w.window);
    auto g = text::a11y::walk(h, area({0, 45, 400, 200}), deadline);
    EXPECT_TRUE(g.timed_out);
    // The element being read when the deadline passed is finished.
    EXPECT_EQ(g.texts, (std::vector<std::string>{"Editor", "Hello,\n\tdear"}));
    EXPECT_FALSE(fake::was_read("group.AXPosition"));
}

TEST_F(Reader, CyclicTreeEndsAtTheDeadline) {
    auto loop = text_node("loop", {0, 0, 10, 10}, "again");
    fake::add(loop, {loop, loop});
    auto deadline = soon();
    pass_deadline_on_read(loop, deadline);
    {
        fake::Handle h(loop);
        auto g = text::a11y::walk(h, area({0, 0, 100, 100}), deadline);
        EXPECT_TRUE(g.timed_out);
        EXPECT_EQ(g.texts, std::vector<std::string>{"again"});
    }
    loop->attrs.clear();  // break the cycle so the nodes are freed
}

TEST_F(Reader, FindSearchesBreadthFirstBelowTheStart) {
    auto start = fake::node("start");
    start->attrs["AXRole"] = std::string("AXToolbar");
    auto a = fake::node("a");
    auto deep = fake::node("deep");
    auto b = fake::node("b");
    a->attrs["AXRole"] = std::string("AXGroup");
    deep->attrs["AXRole"] = std::string("AXToolbar");
    b->attrs["AXRole"] = std::string("AXToolbar");
    fake::add(start, {a, b});
    fake::add(a, {deep});
    fake::Handle h(start);
    auto found = text::a11y::find(h, {"AXToolbar"}, later());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->equals(fake::Handle(b)));
    EXPECT_FALSE(text::a11y::find(h, {"AXToolbar"}, past()));
    EXPECT_FALSE(text::a11y::find(h, {"AXToolbar "}, later()));
}

TEST_F(Reader, FindTestsElementsDownToDepth12) {
    for (int target : {12, 13}) {
        auto start = fake::node("start");
        auto parent = start;
        for (int depth = 1; depth <= target; ++depth) {
            auto n = fake::node("n" + std::to_string(depth));
            n->attrs["AXRole"] = std::string(depth == target ? "AXComboBox" : "AXGroup");
            fake::add(parent, {n});
            parent = n;
        }
        fake::Handle h(start);
        auto found = text::a11y::find(h, {"AXTextField", "AXComboBox"}, later());
        EXPECT_EQ(static_cast<bool>(found), target == 12) << target;
        EXPECT_FALSE(fake::was_read("n12.AXChildren"));
    }
}

struct ResolveCase {
    const char* what;
    std::optional<Kind> kind;
    std::function<void(Window&)> setup;
    const char* url;
    const char* url_source;
    const char* url_reason;
};

TEST_F(Reader, ResolveTriesTheKindsMethodsInOrder) {
    auto web_area = [](Window& w, text::a11y::Value url) {
        auto wa = fake::node("webarea", Rect{0, 40, 800, 560});
        wa->attrs["AXRole"] = std::string("AXWebArea");
        if (auto* u = std::get_if<text::a11y::Url>(&url)) wa->attrs["AXURL"] = *u;
        if (auto* s = std::get_if<std::string>(&url)) wa->attrs["AXURL"] = *s;
        fake::add(w.group, {wa});
    };
    const ResolveCase cases[] = {
        {"not a browser", std::nullopt, [](Window&) {}, "", "none", "not_browser"},
        {"chromium document", Kind::Chromium,
         [](Window& w) { w.window->attrs["AXDocument"] = std::string(" https://doc.test/\n"); },
         "https://doc.test/", "ax_document", ""},
        {"chromium blank document: address bar", Kind::Chromium,
         [](Window& w) { w.window->attrs["AXDocument"] = std::string(" \t"); },
         "https://example.test/a", "address_bar", ""},
        {"chromium document of another type: address bar", Kind::Chromium,
         [](Window& w) { w.window->attrs["AXDocument"] = text::a11y::Url{"https://u.test"}; },
         "https://example.test/a", "address_bar", ""},
        {"safari web area URL", Kind::Safari,
         [&](Window& w) { web_area(w, text::a11y::Url{"https://web.test/"}); },
         "https://web.test/", "ax_web_area", ""},
        {"safari web area text", Kind::Safari,
         [&](Window& w) { web_area(w, std::string("about:blank ")); }, "about:blank",
         "ax_web_area", ""},
        {"safari web area without URL: address bar", Kind::Safari,
         [&](Window& w) { web_area(w, text::a11y::OtherValue{}); }, "https://example.test/a",
         "address_bar", ""},
        {"firefox ignores the document", Kind::Firefox,
         [](Window& w) { w.window->attrs["AXDocument"] = std::string("https://doc.test/"); },
         "https://example.test/a", "address_bar", ""},
        {"firefox combo box in a nested toolbar", Kind::Firefox,
         [](Window& w) {
             w.window->attrs["AXChildren"] = std::vector<fake::NodePtr>{w.group};
             auto tb = fake::node("tb");
             tb->attrs["AXRole"] = std::string("AXToolbar");
             auto box = fake::node("box");
             box->attrs["AXRole"] = std::string("AXComboBox");
             box->attrs["AXValue"] = std::string("https://combo.test/");
             auto wrap = fake::node("wrap");
             fake::add(wrap, {box});
             fake::add(tb, {wrap});
             fake::add(w.group, {tb});
         },
         "https://combo.test/", "address_bar", ""},
        {"firefox passes over tool bars without a field", Kind::Firefox,
         [](Window& w) {
             // The menu bar and the tab strip come first; a tool bar nested
             // in the tab strip holds no field either.
             auto menu = fake::node("menu");
             auto tab_strip = fake::node("tab_strip");
             auto nested = fake::node("nested");
             for (auto* n : {&menu, &tab_strip, &nested}) {
                 (*n)->attrs["AXRole"] = std::string("AXToolbar");
             }
             auto tab = fake::node("tab");
             tab->attrs["AXRole"] = std::string(text::a11y::kPageTabRole);
             fake::add(tab_strip, {tab, nested});
             w.window->attrs["AXChildren"] =
                 std::vector<fake::NodePtr>{menu, tab_strip, w.group, w.toolbar};
         },
         "https://example.test/a", "address_bar", ""},
        {"toolbar without a field", Kind::Chromium,
         [](Window& w) { w.toolbar->attrs.erase("AXChildren"); }, "", "none",
         "address_bar_unreadable"},
        {"blank address bar", Kind::Firefox,
         [](Window& w) { w.field->attrs["AXValue"] = std::string("\u3000"); }, "", "none",
         "address_bar_unreadable"},
    };
    for (const auto& c : cases) {
        Window w;
        c.setup(w);
        fake::Handle h(w.window);
        auto r = text::url::resolve(c.kind, h, later());
        EXPECT_EQ(r.url, c.url) << c.what;
        EXPECT_EQ(r.url_source, c.url_source) << c.what;
        EXPECT_EQ(r.url_reason, c.url_reason) << c.what;
    }
}

struct ReadCase {
    const char* what;
    bool trusted;
    std::optional<std::string> id;
    Rect area;
    std::string title;
    bool past_deadline;
    const char* text;
    const char* reason;
    const char* url;
    const char* url_source;
    const char* url_reason;
};

TEST_F(Reader, ReadGivesTheOutcomeOfEverySituation) {
    const Rect inside{0, 45, 400, 200};
    const Rect away{2000, 2000, 10, 10};
    const Rect blank_part{500, 100, 50, 50};  // inside the window, no element there
    const std::string chrome = "com.google.Chrome";
    const ReadCase cases[] = {
        {"not trusted", false, "org.example.app", inside, "", false, "",
         "no_accessibility_permission", "", "none", "not_browser"},
        {"not trusted, browser", false, chrome, inside, "", false, "",
         "no_accessibility_permission", "", "none", "no_accessibility_permission"},
        {"no window", true, std::nullopt, away, "", false, "", "no_source_window", "", "none",
         "not_browser"},
        {"no window, browser", true, chrome, away, "", false, "", "no_source_window", "", "none",
         "address_bar_unreadable"},
        {"text gathered", true, std::nullopt, inside, "", false, "Editor Hello, dear World again",
         "", "", "none", "not_browser"},
        {"text gathered, browser", true, chrome, inside, "", false,
         "Editor Hello, dear World again", "", "https://example.test/a", "address_bar", ""},
        {"window by title, away from the area", true, chrome, away, "Editor", false, "",
         "no_text_in_area", "https://example.test/a", "address_bar", ""},
        {"only the window's own text", true, std::nullopt, blank_part, "", false, "Editor",
         "", "", "none", "not_browser"},
        {"deadline passed, browser", true, chrome, inside, "", true, "", "timeout", "", "none",
         "timeout"},
        {"deadline passed, not a browser", true, "org.example.app", inside, "", true, "",
         "timeout", "", "none", "not_browser"},
    };
    for (const auto& c : cases) {
        Window w;
        fake::Platform p;
        p.trusted_ = c.trusted;
        p.id = c.id;
        p.app->attrs["AXWindows"] = std::vector<fake::NodePtr>{w.window};
        auto s = text::a11y::read_with(p, area(c.area, c.title), c.past_deadline ? past() : later());
        EXPECT_EQ(s.text, c.text) << c.what;
        EXPECT_EQ(s.reason, c.reason) << c.what;
        EXPECT_EQ(s.url, c.url) << c.what;
        EXPECT_EQ(s.url_source, c.url_source) << c.what;
        EXPECT_EQ(s.url_reason, c.url_reason) << c.what;
        if (!c.trusted) {
            EXPECT_EQ(p.application_calls, 0) << c.what;
            EXPECT_TRUE(p.timeouts.empty()) << c.what;
        } else {
            EXPECT_EQ(p.timeouts, std::vector<double>{1.0}) << c.what;
            ASSERT_EQ(p.app->writes.size(), 1u) << c.what;
            EXPECT_EQ(p.app->writes[0].first, "AXManualAccessibility");
            EXPECT_TRUE(p.app->writes[0].second);
        }
    }
}

TEST_F(Reader, ReadReportsNoTextInAreaWhenNothingIsThere) {
    Window w;
    w.window->attrs.erase("AXTitle");
    fake::Platform p;
    p.app->attrs["AXWindows"] = std::vector<fake::NodePtr>{w.window};
    auto s = text::a11y::read_with(p, area({500, 100, 50, 50}), later());
    EXPECT_EQ(s.text, "");
    EXPECT_EQ(s.reason, "no_text_in_area");
}

TEST_F(Reader, ReadKeepsTheTextGatheredBeforeTheDeadline) {
    Window w;
    fake::Platform p;
    p.id = "org.mozilla.firefox";
    p.app->attrs["AXWindows"] = std::vector<fake::NodePtr>{w.window};
    auto deadline = soon();
    pass_deadline_on_read(w.hello, deadline);
    auto s = text::a11y::read_with(p, area({0, 45, 400, 200}), deadline);
    EXPECT_EQ(s.text, "Editor Hello, dear");
    EXPECT_EQ(s.reason, "timeout");
    // The address was read before the deadline and is kept.
    EXPECT_EQ(s.url, "https://example.test/a");
    EXPECT_EQ(s.url_reason, "");
}

TEST_F(Reader, ApplicationWithoutElementGivesNoSourceWindow) {
    struct NoApp : fake::Platform {
        text::a11y::ElementPtr application(std::int32_t) override { return nullptr; }
    } p;
    p.id = "org.mozilla.firefox";
    auto s = text::a11y::read_with(p, area({0, 0, 10, 10}), later());
    EXPECT_EQ(s.reason, "no_source_window");
    EXPECT_EQ(s.url_reason, "address_bar_unreadable");
}

}  // namespace
