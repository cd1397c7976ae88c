#include "api/services/auth/authentication.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "api/app.h"
#include "api/crypto/password.h"
#include "api/crypto/pin_cipher.h"
#include "api/services/auth/user_keys.h"
#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/host_info.h"
#include "api/helpers/http_client.h"
#include "api/helpers/json_members.h"
#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/http/router.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/services/auth/certificates.h"
#include "api/services/auth/users.h"
#include "api/services/core/company_record.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/default_accounts_record.h"
#include "api/services/provisioning/base.h"
#include "api/services/staff/staff_record.h"
#include "api/services/sync/scheduler.h"
#include "api/services/sync/sync.h"
#include "api/start.h"

template <>
struct tolva::db::Table<tolva::services::Authentication> {
    using A = tolva::services::Authentication;
    static constexpr auto fields = std::tuple{
        field("id", &A::ID), field("username", &A::Username), field("userpass", &A::Password).omitempty(),
        field("token", &A::Token).omitempty(), field("initialsync", &A::InitialSync).omitempty()};
};

template <>
struct tolva::db::Table<tolva::services::PasswordReset> {
    using P = tolva::services::PasswordReset;
    static constexpr auto fields =
        std::tuple{field("username", &P::Username), field("userpass", &P::Password), field("cert", &P::Cert),
                   field("pin", &P::Pin)};
};

template <>
struct tolva::db::Table<tolva::services::OnlineAuthResponse> {
    using O = tolva::services::OnlineAuthResponse;
    static constexpr auto fields = std::tuple{field("result", &O::Result)};
};

namespace tolva::services {
namespace {

constexpr std::string_view kUserNotFound = "User not found";

// Wrong PINs of the password reset, per account: the PIN is short, so after
// kPinTries wrong ones within kPinWindow every reset of that account is
// refused, the right PIN too, until the oldest of them leaves the window.
constexpr size_t kPinTries = 5;
constexpr auto kPinWindow = std::chrono::minutes(15);

class PinAttempts {
  public:
    struct Outcome {
        bool match = false;
        int64_t wait_minutes = 0;  // above 0: refused without comparing
    };

    // Compares under the lock, so that parallel guesses count one by one.
    Outcome Check(const std::string& account, std::string_view given, std::string_view stored) {
        auto now = helpers::Now();
        std::lock_guard lock(mu_);
        auto& wrong = wrong_[account];
        std::erase_if(wrong, [&](auto t) { return now - t >= kPinWindow || t > now; });
        if (wrong.size() >= kPinTries) {
            auto left = std::chrono::ceil<std::chrono::minutes>(wrong.front() + kPinWindow - now);
            return Outcome{false, std::max<int64_t>(left.count(), 1)};
        }
        if (helpers::EqualConstantTime(given, stored)) {
            wrong_.erase(account);
            return Outcome{true, 0};
        }
        wrong.push_back(now);
        return Outcome{};
    }

  private:
    std::mutex mu_;
    std::map<std::string, std::vector<std::chrono::system_clock::time_point>> wrong_;
};

PinAttempts& ResetAttempts(const api::Request& req) {
    return api::AppOf(req).state<PinAttempts>();
}

std::string AuthBaseURL() {
    const auto& s = helpers::GetSettings();
    return api::CurrentApp().development ? s.auth_dev_url : s.auth_url;
}

// The sequence active today numbers a new administrator's invoices and
// receipts; 0 when none covers today.
int64_t ActiveSequenceID(db::Conn& c) {
    auto seq = GetActiveSequence(c);
    return seq ? seq->ID : 0;
}

// The company currency's JSON, an empty currency's when there is none.
std::string CurrencyClaim(db::Conn& c, int64_t id) {
    Currency currency;
    if (id > 0)
        if (auto row = db::find<Currency>(c, id); row && *row) currency = std::move(**row);
    auto text = json::encode(currency);
    return text ? *text : std::string();
}

// The work that follows a login, after its answer, in this order: the
// default-account check, the chart-of-accounts and payroll repairs, one
// synchronisation run, the scheduler, then the setup-status checks.
void AfterLogin(const std::shared_ptr<db::Database>& database) {
    DefaultAccounts::CheckStatus(*database);
    (void)CheckChartOfAccounts(*database);  // logs its own failure; the next login tries again
    CorrectPayrollDependencies(*database);
    // The run may take minutes: not on the worker of the answers' follow-ups.
    // What waits for it never holds the database: a restore or an account
    // removal takes the file meanwhile without waiting for the run.
    RequestRun([weak = std::weak_ptr<db::Database>(database)] {
        Start(Sync{});
        if (auto still = weak.lock(); still && still->is_open()) CheckStatuses(*still);
    });
}

// Creates the local administrator of a person the online authentication
// knows, or gives a known user the password just checked online.
db::Result<Users> LoginOnline(db::Database& database, const std::string& account, const Authentication& body,
                              std::optional<Users> known) {
    if (auto online = getOnlineUser(body.Username, body.Password, account); !online)
        return std::unexpected(online.error());
    auto hash = helpers::HashPassword(body.Password);
    if (!hash) return std::unexpected(known ? "Incorrect password" : std::string(kUserNotFound));
    auto stored = database.write([&](db::Conn& c) -> db::Result<Users> {
        if (known) {
            Users u = std::move(*known);
            u.Userpass = *hash;
            u.IsAdmin = 1;
            if (auto s = db::update(c, u); !s) return std::unexpected(s.error());
            return u;
        }
        Users u;
        u.Username = body.Username;
        u.IsAdmin = 1;
        u.Userpass = *hash;
        u.InvoiceSequenceID = u.ReceiptSequenceID = ActiveSequenceID(c);
        if (auto s = db::insert(c, u); !s) return std::unexpected(s.error());
        return u;
    });
    if (!stored) {
        helpers::PrintErrorf("Login of %s: %s", helpers::Outside(body.Username), stored.error());
        return std::unexpected(known ? "Incorrect password" : std::string(kUserNotFound));
    }
    return std::move(*stored);
}

}  // namespace

std::string getCountryBasedCompanyData(const Company& company) {
    auto text = json::encode(company);
    if (!text) return {};
    // Written again with its keys sorted, as the claim has always carried it.
    if (company.Country == "PH") return json::without_members(*text, {});
    return json::without_members(*text, {"sss_no", "pagibig_no", "pen", "tin"});
}

db::Result<std::string> GenerateJWT(db::Database& database, const std::string& account, int64_t user_id,
                                    const std::string& username, int64_t employee_id) {
    const std::string key = TRY(database.read([&](db::Conn& c) { return UserKeyOf(c, user_id); }));
    const auto& host = helpers::GetHostInfo();
    json::Object claims;
    claims.add("kernel", host.kernel)
        .add("core", host.core)
        .add("platform", host.platform)
        .add("os", host.os)
        .add(kBuildClaim, std::string(helpers::kBuildOS))
        .add("cpus", host.cpus)
        .add("user", username)
        .add("userID", user_id)
        .add("userKey", key)
        .add(kAccountClaim, account)
        .add("exp", helpers::UnixNow() + kLoginTokenSeconds);

    struct Parts {
        std::string company, currency, employee;
    };
    auto parts = database.read([&](db::Conn& c) -> db::Result<Parts> {
        Company company;
        if (auto row = db::first<Company>(c); row && *row) company = std::move(**row);
        Staff employee;
        if (employee_id > 0)
            if (auto row = db::find<Staff>(c, employee_id); row && *row) employee = std::move(**row);
        auto employee_json = json::encode(employee);
        return Parts{getCountryBasedCompanyData(company), CurrencyClaim(c, company.CurrencyID),
                     employee_json ? *employee_json : std::string()};
    });
    if (!parts) return std::unexpected(parts.error());
    claims.add("company", parts->company).add("currency", parts->currency).add("employee", parts->employee);
    auto text = json::encode(claims);
    if (!text) return std::unexpected(text.error());
    return models::SignJWTText(*text);
}

std::expected<void, std::string> getOnlineUser(const std::string& username, const std::string& password,
                                               const std::string& account) {
    std::string form = "email=" + helpers::UrlEncode(username) + "&password=" + helpers::UrlEncode(password) +
                       "&account=" + helpers::UrlEncode(account);
    helpers::HttpOptions o;
    o.connect_timeout_ms = 5000;
    o.read_timeout_ms = 15000;
    o.total_timeout_ms = 20000;
    auto answer = helpers::HttpPost(AuthBaseURL() + "/api/authenticate", form,
                                    "application/x-www-form-urlencoded; param=value", o);
    if (!answer) {
        helpers::PrintErrorf("Online authentication: %s", answer.error());
        return std::unexpected(std::string(kUserNotFound));
    }
    OnlineAuthResponse reply;
    if (auto d = json::decode(answer->body, reply); !d) {
        helpers::PrintErrorf("Online authentication: %s", d.error());
        return std::unexpected(std::string(kUserNotFound));
    }
    if (reply.Result != "SUCCESS") return std::unexpected(std::string(kUserNotFound));
    return {};
}

void Authentication::Handler(api::Router& r) {
    r.post("/authentication", &Authentication::authenticate);
    r.post("/authentication/reset", &Authentication::resetPassword);
}

namespace {

// The login runs before any user is known: it asks no right.
struct Login {
    static constexpr std::string_view path = "/authentication";
};

}  // namespace

void Authentication::authenticate(api::Request& req, api::Response& res) {
    std::shared_ptr<db::Database> logged_in;
    auto login = [&](crud::Session& s) -> db::Result<crud::Unsigned<Authentication>> {
        auto body = TRY(crud::Decode<Authentication>(s.req));
        db::Database& database = s.database();
        const std::string& account = s.handle->Token;

        auto found =
            database.read([&](db::Conn& c) { return db::first<Users>(c, "username = ?", body.Username); });
        if (!found) return crud::Fail(kUserNotFound);

        Users user;
        if (!*found) {
            user = TRY(LoginOnline(database, account, body, std::nullopt));
        } else if (!helpers::CheckPassword(body.Password, (*found)->Userpass)) {
            user = TRY(LoginOnline(database, account, body, std::move(**found)));
        } else {
            user = std::move(**found);
        }

        Authentication answer;
        answer.ID = user.ID;
        answer.Username = body.Username;
        answer.Token = TRY(GenerateJWT(database, account, user.ID, body.Username, user.EmployeeID));
        answer.InitialSync = body.InitialSync;
        logged_in = s.handle->Database;
        // Goes out unsigned.
        return crud::Unsigned<Authentication>{std::move(answer)};
    };
    crud::RunOn<Login>(req, res, crud::Action::Create, login);
    // Queued behind other answers' follow-ups: it must not hold the database
    // meanwhile (a restore or removal waits for every holder).
    if (logged_in)
        res.run_after([weak = std::weak_ptr<db::Database>(logged_in)] {
            if (auto database = weak.lock(); database && database->is_open()) AfterLogin(database);
        });
}

void Authentication::resetPassword(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<std::string> {
        auto body = TRY(crud::Decode<PasswordReset>(call.req));
        if (body.Password.size() < 6) return crud::Fail("Password minimum length is 6 characters");

        auto cert = VerifyUserCertificate(body.Cert);
        if (!cert) return crud::Fail("Certificate don't exist or is invalid");

        if (cert->pin.empty()) return crud::Fail("PIN is invalid");
        const auto& s = helpers::GetSettings();
        auto pin = helpers::DecryptPin(cert->pin, s.pin_key, s.pin_iv);
        if (!pin) {
            helpers::PrintErrorf(pin.error().stage == helpers::PinStage::Cipher ? "PIN decrypt fails: %s"
                                                                                : "PIN decode fails: %s",
                                 pin.error().message);
            return crud::Fail(pin.error().message);
        }
        auto checked = ResetAttempts(call.req).Check(cert->token, body.Pin, *pin);
        if (checked.wait_minutes > 0)
            return crud::Fail("Too many attempts with a wrong PIN, try again in " +
                              std::to_string(checked.wait_minutes) +
                              (checked.wait_minutes == 1 ? " minute" : " minutes"));
        if (!checked.match) return crud::Fail("PIN is invalid");

        models::DB own;
        auto folder = own.GetLocationPath();
        if (!models::IsValidAccountToken(cert->token) ||
            !models::IsDatabaseExist(folder.value_or(""), cert->token))
            return crud::Fail("Database don't exist");

        // The file's one handle (opened for this when none is): it closes
        // when its last holder lets go, never under the API's requests.
        TRY(own.Init(cert->token));

        auto user = own.Database->read(
            [&](db::Conn& c) { return db::first<Users>(c, "username = ?", body.Username); });
        if (!user || !*user) return crud::Fail("User doesn't exist");

        Users u = std::move(**user);
        u.Userpass = TRY(helpers::HashPassword(body.Password));
        TRY(own.Database->write([&](db::Conn& c) { return db::update(c, u); }));
        return std::string("Password is changed");
    });
}

}  // namespace tolva::services
