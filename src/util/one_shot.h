// A channel that carries one value from one thread to another, with a wait
// that has a time limit.
#pragma once

#include "util/expected.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace util {

template <class T>
class OneShot {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        bool sender_gone = false;
        bool receiver_gone = false;
    };

public:
    // Why a wait ended without a value.
    enum class Missing {
        late,     // the time limit passed first
        dropped,  // the sender went away without sending
    };

    // The sending end. Dropping it without a send tells the receiver that
    // nothing will come.
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                close();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        Sender(const Sender&) = delete;
        Sender& operator=(const Sender&) = delete;
        ~Sender() { close(); }

        // Hands the value over and closes this end; when nobody waits any
        // more the value is dropped without a sign.
        void send(T value) {
            if (!shared_) return;
            {
                std::lock_guard lock(shared_->mutex);
                if (!shared_->receiver_gone) shared_->value = std::move(value);
            }
            close();
        }

    private:
        void close() {
            if (!shared_) return;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->sender_gone = true;
            }
            shared_->changed.notify_all();
            shared_.reset();
        }

        std::shared_ptr<Shared> shared_;
    };

    // The receiving end.
    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) = delete;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_gone = true;
            shared_->value.reset();
        }

        // The value, once it has come (one already waiting is taken even when
        // the deadline has passed); otherwise why none came.
        Expected<T, Missing> wait_until(std::chrono::steady_clock::time_point deadline) {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait_until(lock, deadline, [this] {
                return shared_->value.has_value() || shared_->sender_gone;
            });
            if (!shared_->value) {
                return unexpected(shared_->sender_gone ? Missing::dropped : Missing::late);
            }
            T out = std::move(*shared_->value);
            shared_->value.reset();
            return out;
        }

        // The value, once it has come; none when `limit` passed first or the
        // sender went away without sending.
        std::optional<T> wait_for(std::chrono::steady_clock::duration limit) {
            Expected<T, Missing> got = wait_until(std::chrono::steady_clock::now() + limit);
            if (!got) return std::nullopt;
            return std::move(*got);
        }

    private:
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

}  // namespace util
