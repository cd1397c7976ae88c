/*
 * Keeps a map of messages for each application and pushes its whole JSON text to the connected
 * streams. A change is made under the hub's lock; the map is then encoded, and the event server
 * queues the text for every client of the channel, whose stream loop writes it out. A timer thread
 * repeats the send some time after each connect. The hub's lock is released before the event
 * server's is taken, so neither waits for the other.
 */
#include "api/helpers/notifications.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "api/app.h"

namespace tolva::json {
void Codec<helpers::NotificationMessage>::write(Writer& w, const helpers::NotificationMessage& m) {
    if (!m.data_error.empty()) w.fail(m.data_error);
    w.begin_object();
    w.key("ID");
    w.string(m.ID);
    w.key("type");
    w.string(m.Type);
    w.key("service");
    w.string(m.Service);
    w.key("caption");
    w.string(m.Caption);
    w.key("message");
    w.string(m.Message);
    w.key("data");
    json::write(w, m.Data);
    w.end_object();
}
}  // namespace tolva::json

namespace tolva::helpers {

namespace {

// Clients are registered under their request path, so the event server has to be routed at exactly
// this path to receive the list.
constexpr const char* kChannel = "/notifications";
// Events kept for a client that reads slowly; every event is the whole list,
// so dropping the oldest loses nothing.
constexpr size_t kMaxPending = 256;

// The hub: the list, the event server, and the delayed resends after connects.
class Notification {
  public:
    Notification(std::shared_ptr<EventServer> server, std::chrono::milliseconds delay)
        : server_(std::move(server)), delay_(delay), timer_([this] { run(); }) {}
    // The flag is set under the lock so that the timer thread cannot miss it between its check and
    // its wait. The join comes before any member is destroyed; resends still waiting are dropped.
    ~Notification() {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        timer_.join();
    }

    void add(const std::string& id, NotificationMessage m) {
        {
            std::lock_guard lk(mu_);
            messages_[id] = std::move(m);
        }
        // Outside the block above, because send() takes the same non-recursive mutex.
        send();
    }
    void remove(const std::string& id) {
        {
            std::lock_guard lk(mu_);
            if (messages_.erase(id) == 0) return;
        }
        send();
    }
    void clear() {
        std::lock_guard lk(mu_);
        messages_.clear();
    }
    std::map<std::string, NotificationMessage> snapshot() {
        std::lock_guard lk(mu_);
        return messages_;
    }
    void send() {
        std::expected<std::string, std::string> text;
        {
            std::lock_guard lk(mu_);
            text = json::encode(messages_);
        }
        if (!text) {
            std::printf("Notifications could not be encoded: %s\n", text.error().c_str());
            std::fflush(stdout);
            return;
        }
        // Without a server (a hub made on first use, before InitNotifications) the list is kept
        // but goes nowhere.
        if (server_) server_->Send(kChannel, *text);
    }
    // The steady clock is read under the lock and the delay is constant, so due_ stays sorted and
    // its front is the earliest. With a delay of 100 ms, connects at 0 and 30 ms are resent at 100
    // and 130 ms.
    void resend_later() {
        {
            std::lock_guard lk(mu_);
            due_.push_back(std::chrono::steady_clock::now() + delay_);
        }
        cv_.notify_all();
    }

  private:
    // Every wake-up goes back to the loop's conditions, so a spurious one does no harm. The lock
    // is given up around send(), which takes it itself.
    void run() {
        std::unique_lock lk(mu_);
        while (!stop_) {
            if (due_.empty()) {
                cv_.wait(lk);
                continue;
            }
            auto at = due_.front();
            if (std::chrono::steady_clock::now() < at) {
                cv_.wait_until(lk, at);
                continue;
            }
            due_.pop_front();
            lk.unlock();
            send();
            lk.lock();
        }
    }

    std::shared_ptr<EventServer> server_;
    std::chrono::milliseconds delay_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, NotificationMessage> messages_;
    std::deque<std::chrono::steady_clock::time_point> due_;
    bool stop_ = false;
    // Declared last: the thread starts in the constructor and uses the members above at once, so
    // they must be initialised before it.
    std::thread timer_;
};

// The current application's hub.
struct Hub {
    std::mutex mu;
    std::shared_ptr<Notification> hub;
};

// Answers a shared pointer so that a caller's hub outlives its replacement by InitNotifications
// during the call.
std::shared_ptr<Notification> hub() {
    auto& h = api::CurrentApp().state<Hub>();
    std::lock_guard lk(h.mu);
    if (!h.hub) h.hub = std::make_shared<Notification>(nullptr, std::chrono::milliseconds(100));
    return h.hub;
}

}  // namespace

// --- event server -------------------------------------------------------------

std::shared_ptr<EventServer> EventServer::Create(Options o) {
    return std::shared_ptr<EventServer>(new EventServer(o));
}

void EventServer::Serve(api::Request& req, api::Response& res) {
    const std::string channel = req.path;
    auto client = std::make_shared<Client>();
    {
        std::lock_guard lk(mu_);
        // The count covers all channels together, so the cap is one for the whole server.
        if (shutdown_ || count_ >= options_.max_clients) {
            res.status = 503;
            res.content_type = "text/plain; charset=utf-8";
            res.body = "Too many event clients\n";
            return;
        }
        channels_[channel].push_back(client);
        ++count_;
    }
    // Unregisters the client however the stream ends, even when it never starts.
    struct Registration {
        std::shared_ptr<EventServer> server;
        std::string channel;
        std::shared_ptr<Client> client;
        ~Registration() { server->remove(channel, client); }
    };
    // Copies of the stream function share this one registration, so the client is removed once,
    // when the last of them is gone.
    std::shared_ptr<Registration> reg(new Registration{shared_from_this(), channel, client});

    res.status = 200;
    res.content_type = "text/event-stream";
    res.set_header("Cache-Control", "no-cache");
    res.set_header("Access-Control-Allow-Methods", "GET, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "Keep-Alive,X-Requested-With,Cache-Control,Content-Type,Last-Event-ID");
    res.stream = [reg](api::StreamSink& sink) {
        auto& self = *reg->server;
        auto& c = *reg->client;
        auto last_write = std::chrono::steady_clock::now();
        std::unique_lock lk(self.mu_);
        // Each round writes at most one event, or a heartbeat when none is pending and nothing was
        // written for the heartbeat interval.
        for (;;) {
            if (self.shutdown_) return;
            std::string out;
            if (!c.pending.empty()) {
                out = std::move(c.pending.front());
                c.pending.pop_front();
            } else if (std::chrono::steady_clock::now() - last_write >= self.options_.heartbeat) {
                out = ":\n\n";
            }
            // Unlocked while writing, so a slow client holds up neither Send nor the other
            // streams.
            lk.unlock();
            if (!out.empty()) {
                if (!sink.write(out)) return;
                last_write = std::chrono::steady_clock::now();
            } else if (!sink.is_writable()) {
                return;
            }
            lk.lock();
            // Waits only after a round that wrote nothing, and checks the queue again: an event
            // queued while the lock was open has already sent its wake-up.
            if (out.empty() && c.pending.empty() && !self.shutdown_)
                self.cv_.wait_for(lk, self.options_.poll);
        }
    };
}

// The text must hold no raw line break, which would end the data field early. A channel without
// clients drops the event; nothing is stored for later ones.
void EventServer::Send(const std::string& channel, const std::string& data) {
    std::string event = "data: " + data + "\n\n";
    {
        std::lock_guard lk(mu_);
        auto it = channels_.find(channel);
        if (it == channels_.end()) return;
        for (auto& c : it->second) {
            if (c->pending.size() >= kMaxPending) c->pending.pop_front();
            c->pending.push_back(event);
        }
    }
    cv_.notify_all();
}

void EventServer::Shutdown() {
    {
        std::lock_guard lk(mu_);
        shutdown_ = true;
    }
    cv_.notify_all();
}

size_t EventServer::Clients(const std::string& channel) const {
    std::lock_guard lk(mu_);
    auto it = channels_.find(channel);
    return it == channels_.end() ? 0 : it->second.size();
}

// Called from the registration's destructor, which must not run with mu_ held. The count falls
// only when the client was found, and an empty channel is erased so that the map does not grow
// with every path asked for.
void EventServer::remove(const std::string& channel, const std::shared_ptr<Client>& c) {
    std::lock_guard lk(mu_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    auto& v = it->second;
    auto pos = std::find(v.begin(), v.end(), c);
    if (pos == v.end()) return;
    v.erase(pos);
    --count_;
    if (v.empty()) channels_.erase(it);
}

// --- hub ------------------------------------------------------------------------

void InitNotifications(std::shared_ptr<EventServer> server, std::chrono::milliseconds resend_delay) {
    auto fresh = std::make_shared<Notification>(std::move(server), resend_delay);
    auto& h = api::CurrentApp().state<Hub>();
    // Declared outside the lock's block: if this was the last reference, destroying the old hub
    // joins its timer thread, and that happens after h.mu is released.
    std::shared_ptr<Notification> old;
    {
        std::lock_guard lk(h.mu);
        old = std::exchange(h.hub, fresh);
    }
}

namespace notifydetail {
void add(const std::string& id, NotificationMessage m) {
    hub()->add(id, std::move(m));
}
}  // namespace notifydetail

void AddNotification(const std::string& id, const std::string& type, const std::string& service,
                     const std::string& caption, const std::string& message, json::RawJson data) {
    // The id is only the map key; the message's own ID and data_error stay empty.
    hub()->add(id, NotificationMessage{{}, type, service, caption, message, std::move(data), {}});
}

void RemoveNotificationByID(const std::string& id) {
    hub()->remove(id);
}

void EmptyNotificationMessages() {
    hub()->clear();
}

void SendMessage() {
    hub()->send();
}

api::Handler OnConnect(api::Handler next) {
    return [next = std::move(next)](api::Request& req, api::Response& res) {
        // A new client's queue starts empty, so it would otherwise see nothing until the next
        // change. The delay gives the handler time to register it first.
        hub()->resend_later();
        next(req, res);
    };
}

std::map<std::string, NotificationMessage> NotificationsSnapshot() {
    return hub()->snapshot();
}

}  // namespace tolva::helpers
