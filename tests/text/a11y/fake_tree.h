// An in-memory accessibility tree for the reader's tests. Nodes hold
// attribute values; handles to them count themselves so that tests can see
// every element released, and every read is logged.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "text/a11y.h"

namespace fake {

struct Node;
using NodePtr = std::shared_ptr<Node>;

// A stored attribute: a plain value, a list of nodes or one node.
using Stored = std::variant<std::string, text::a11y::Url, text::a11y::Point, text::a11y::Size,
                            text::a11y::OtherValue, std::vector<NodePtr>, NodePtr>;

struct Node {
    std::string name;  // for the read log only
    std::map<std::string, Stored, std::less<>> attrs;
    std::function<void(std::string_view)> on_read;  // runs before every read
    std::vector<std::pair<std::string, bool>> writes;
};

struct Counters {
    int live = 0;                   // handles alive now
    std::vector<std::string> reads;  // "node.attribute"
};

inline Counters& counters() {
    static Counters c;
    return c;
}

class Handle : public text::a11y::Element {
public:
    explicit Handle(NodePtr n) : node_(std::move(n)) { ++counters().live; }
    ~Handle() override { --counters().live; }

    std::optional<text::a11y::Value> attr(std::string_view name) override {
        counters().reads.push_back(node_->name + "." + std::string(name));
        if (node_->on_read) node_->on_read(name);
        auto it = node_->attrs.find(name);
        if (it == node_->attrs.end()) return std::nullopt;
        return std::visit(
            [](const auto& v) -> text::a11y::Value {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::vector<NodePtr>>) {
                    text::a11y::Elements list;
                    for (const auto& n : v) list.push_back(std::make_unique<Handle>(n));
                    return list;
                } else if constexpr (std::is_same_v<T, NodePtr>) {
                    return text::a11y::ElementPtr(std::make_unique<Handle>(v));
                } else {
                    return v;
                }
            },
            it->second);
    }

    bool set(std::string_view name, bool value) override {
        node_->writes.emplace_back(std::string(name), value);
        return false;
    }

    bool equals(const text::a11y::Element& other) const override {
        auto* h = dynamic_cast<const Handle*>(&other);
        return h && h->node_ == node_;
    }

private:
    NodePtr node_;
};

// A node with a name and, optionally, a frame in points.
inline NodePtr node(std::string name, std::optional<text::a11y::Rect> frame = std::nullopt) {
    auto n = std::make_shared<Node>();
    n->name = std::move(name);
    if (frame) {
        n->attrs["AXPosition"] = text::a11y::Point{frame->x, frame->y};
        n->attrs["AXSize"] = text::a11y::Size{frame->width, frame->height};
    }
    return n;
}

inline void add(const NodePtr& parent, std::vector<NodePtr> kids) {
    auto& slot = parent->attrs["AXChildren"];
    if (auto* list = std::get_if<std::vector<NodePtr>>(&slot)) {
        list->insert(list->end(), kids.begin(), kids.end());
    } else {
        slot = std::move(kids);
    }
}

inline bool was_read(const std::string& what) {
    for (const auto& r : counters().reads) {
        if (r == what) return true;
    }
    return false;
}

class Platform : public text::a11y::Platform {
public:
    bool trusted_ = true;
    std::optional<std::string> id;
    NodePtr app = node("app");
    std::vector<double> timeouts;
    int application_calls = 0;

    bool trusted() override { return trusted_; }
    void set_timeout(double seconds) override { timeouts.push_back(seconds); }
    text::a11y::ElementPtr application(std::int32_t) override {
        ++application_calls;
        return std::make_unique<Handle>(app);
    }
    std::optional<std::string> identifier(std::int32_t) override { return id; }
};

}  // namespace fake
