// Installation settings: <base folder>settings.json, written with the shipped
// defaults when missing; a key missing from the file takes its default.
// Secrets live here, never in the source of a feature and never in the log.
//
// The token-signing key is this installation's own: generated at random when
// the file has none (or still holds the key earlier versions shipped to every
// installation) and stored in the file. The keys that the maker's services
// must share (service key, PIN key and vector, ...) keep their shipped values.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace tolva::helpers {

struct Settings {
    std::string api_address = "127.0.0.1:5151";
    std::string container_address = "127.0.0.1:3001";
    // Further host names under which the API may be called, comma-separated
    // ("books.lan, office-pc"); its own address and the loopback names always count.
    std::string api_host_names;
    // The maker's online services (production and development endpoints).
    std::string sync_url = "http://127.0.0.1:5170";
    std::string sync_dev_url = "http://127.0.0.1:5170";
    std::string backup_url = "http://127.0.0.1:5170";
    std::string backup_dev_url = "http://127.0.0.1:5170";
    std::string auth_url = "http://127.0.0.1:5170";
    std::string auth_dev_url = "http://127.0.0.1:5170";
    std::string account_url = "http://127.0.0.1:5170";
    std::string container_url = "http://127.0.0.1:5170";
    // Secrets of the installation.
    std::string jwt_secret;     // 20 letters and digits: signs the API's tokens (per installation)
    std::string service_key;    // 20 letters and digits: tokens for the maker's services
    std::string qr_key;         // 20 letters and digits: signs the employees' QR codes
    std::string pin_key;        // 24 characters: AES-192 key of the account PIN
    std::string pin_iv;         // 16 bytes: its initialisation vector
    std::string db_key_suffix;  // 32 letters and digits appended to the account token
    std::string container_key;  // 32 letters and digits: verifies the repository's downloads
    // The maker's Ed25519 public key (base64 of its 32 bytes) that a new
    // executable's signature must verify with; empty: no update is applied.
    std::string update_public_key;
    // Desktop shell.
    // "auto" (gtk on a desktop, headless without a display), "gtk" or "headless".
    std::string window_backend = "auto";
    int max_event_clients = 64;
    int http_threads = 96;
    // Seconds a request's head, and then its body, may take to arrive.
    int request_header_timeout_s = 5;
    int request_body_timeout_s = 10;
    // Seconds the self-update's whole download (the executable and its
    // signature) may take.
    int update_download_timeout_s = 600;
    // Seconds a synchronisation request may wait for the service's answer
    // before the run gives up on it (its outcome is then unknown).
    int sync_read_timeout_s = 60;
};

// The shipped defaults with a freshly generated token-signing key (a new one
// on every call).
Settings DefaultSettings();

// The settings of one application (api/app.h): replaced whole, never changed
// in place, so a snapshot handed out stays as it was.
class SettingsStore {
  public:
    SettingsStore();  // the defaults, with a signing key of its own
    std::shared_ptr<const Settings> snapshot() const;
    void set(const Settings& s);
    // Changes with every replacement, and no two stores (nor two states of
    // one) ever share a value: what was derived from a snapshot holds while
    // the generation is the one it was derived under, read without the lock.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  private:
    mutable std::mutex mu_;
    std::shared_ptr<const Settings> current_;
    std::atomic<uint64_t> generation_;
};

// The functions below act on the settings of the current application
// (api::CurrentApp()).
// A copy of the settings: the defaults until LoadSettings ran. Safe beside a
// concurrent load or replacement.
Settings GetSettings();
// The same without the copy, for paths taken on every request; the snapshot
// stays valid while held, whatever replaces the settings meanwhile.
std::shared_ptr<const Settings> SettingsSnapshot();
// Reads <base folder>settings.json (creating it with the defaults when
// missing, adding a token-signing key when it has none).
std::expected<void, std::string> LoadSettings(const std::string& base_folder);
// Reads a settings file at an explicit path (the stand-in's --settings).
std::expected<void, std::string> LoadSettingsFile(const std::string& path);
// For tests: replace the settings.
void SetSettings(const Settings& s);

}  // namespace tolva::helpers
