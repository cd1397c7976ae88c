// Notifications: one list of current messages, pushed whole to every page
// connected to /notifications as a server-sent event whenever it changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/helpers/json.h"
#include "api/http/http.h"

namespace tolva::helpers {

struct NotificationMessage {
    std::string ID;    // never set: always sent as ""
    std::string Type;  // "SUCCESS", "ERROR", "WARNING" or "INFO"
    std::string Service;
    std::string Caption;
    std::string Message;
    json::RawJson Data;  // null when empty
    // Set when the data given had no JSON form; the list cannot be sent
    // while such a message is in it.
    std::string data_error;
};

// Server-sent events with clients per channel (the request path).
class EventServer : public std::enable_shared_from_this<EventServer> {
  public:
    struct Options {
        size_t max_clients = 64;
        // A comment line now and then finds the clients that went away.
        std::chrono::milliseconds heartbeat{15000};
        // How often an idle stream looks whether its server stops.
        std::chrono::milliseconds poll{200};
    };
    static std::shared_ptr<EventServer> Create(Options o);
    static std::shared_ptr<EventServer> Create() { return Create(Options{}); }

    // Route handler: registers the caller on the channel of its path and
    // streams to it until it goes away or the server shuts down. Answers 503
    // when the clients are at their cap.
    void Serve(api::Request& req, api::Response& res);
    // One event whose only field is data, to every client of the channel.
    void Send(const std::string& channel, const std::string& data);
    // Ends every stream and refuses new clients.
    void Shutdown();
    size_t Clients(const std::string& channel) const;

  private:
    explicit EventServer(Options o) : options_(o) {}
    struct Client {
        std::deque<std::string> pending;
    };
    void remove(const std::string& channel, const std::shared_ptr<Client>& c);

    Options options_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::vector<std::shared_ptr<Client>>> channels_;
    size_t count_ = 0;
    bool shutdown_ = false;
};

// Each application has one list and its hub; the functions below act on the
// current application's (api/app.h).
//
// Makes the hub over `server` with an empty list; a page that connects gets
// the list again after `resend_delay`.
void InitNotifications(std::shared_ptr<EventServer> server,
                       std::chrono::milliseconds resend_delay = std::chrono::milliseconds(100));

// Raises or replaces the notification `id` and sends the list.
void AddNotification(const std::string& id, const std::string& type, const std::string& service,
                     const std::string& caption, const std::string& message, json::RawJson data = {});
// Same with any value that has a JSON codec (a record, nlohmann::json, nullptr).
template <class T>
void AddNotification(const std::string& id, const std::string& type, const std::string& service,
                     const std::string& caption, const std::string& message, const T& data);
// Withdraws `id` and sends the list; sends nothing when `id` is absent.
void RemoveNotificationByID(const std::string& id);
// Empties the list without sending.
void EmptyNotificationMessages();
// Sends the whole list as one event to every page on /notifications.
void SendMessage();
// Wraps the event server's handler: each connection makes the list go out
// again to everybody after the resend delay.
api::Handler OnConnect(api::Handler next);

// The current list and its JSON text (for tests and the version check).
std::map<std::string, NotificationMessage> NotificationsSnapshot();

namespace notifydetail {
void add(const std::string& id, NotificationMessage m);
}

template <class T>
void AddNotification(const std::string& id, const std::string& type, const std::string& service,
                     const std::string& caption, const std::string& message, const T& data) {
    NotificationMessage m{{}, type, service, caption, message, {}, {}};
    if (auto text = json::encode(data))
        m.Data.text = std::move(*text);
    else
        m.data_error = text.error();
    notifydetail::add(id, std::move(m));
}

}  // namespace tolva::helpers

namespace tolva::json {
template <>
struct Codec<helpers::NotificationMessage> {
    static void write(Writer& w, const helpers::NotificationMessage& m);
};
}  // namespace tolva::json
