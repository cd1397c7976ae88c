/*
 * Answers the application's version check and keeps a company database in order. The version route
 * merges the downloaded version file into a state held by the application, and SetUpdateInfo turns
 * the local and server versions into an update warning. CheckStatuses runs the checks of the
 * record types one after another and ends with CheckDefaultStatuses, which compares a Philippine
 * company's stored tables with the built-in rows. CheckChartOfAccounts and
 * CorrectPayrollDependencies change stored rows in write transactions of their own. Warnings carry
 * fixed ids, so a later check can withdraw what an earlier one raised.
 */
#include "api/services/provisioning/base.h"

#include <algorithm>
#include <mutex>

#include "api/app.h"
#include "api/helpers/clock.h"
#include "api/helpers/http_client.h"
#include "api/helpers/log.h"
#include "api/helpers/notifications.h"
#include "api/helpers/settings.h"
#include "api/helpers/version.h"
#include "api/http/route_table.h"
#include "api/services/auth/users.h"
#include "api/services/core/company.h"
#include "api/services/core/number_sequence.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounting_years_record.h"
#include "api/services/ledger/accounts_record.h"
#include "api/services/ledger/currency_record.h"
#include "api/services/ledger/tax_record.h"
#include "api/services/payroll/statutory_tables.h"
#include "api/services/purchases/means_record.h"
#include "api/services/sales/item_record.h"
#include "api/services/staff/overtime_rates_record.h"
#include "api/services/staff/staff_record.h"

namespace tolva::services {
namespace {

// The version information of the application's last check: a key that the
// repository's file leaves out keeps the value an earlier check read.
struct VersionState {
    // Guards cv, which each request to the version route rewrites; hold it for as long as a
    // reference to cv is in use.
    std::mutex mu;
    ContainerVersion cv;
};
VersionState& Versions() {
    return api::CurrentApp().state<VersionState>();
}

constexpr const char* kUpdateAvailable = "update_available";

void install(api::Request& req, api::Response& w) {
    // The tables are never emptied from here: the route answers the record
    // layer's refusal of a deletion without a condition, as it always has.
    crud::Serve(req, w, [](crud::Bare&) -> db::Status { return crud::Fail("WHERE conditions required"); });
}

// Withdraws an outdated-table warning, then raises it again when `lags`
// finds a built-in row the stored table lacks; a table that cannot be read
// leaves it withdrawn.
template <class Lags>
void CheckOutdated(db::Database& database, const std::string& id, const std::string& service,
                   const std::string& caption, const std::string& message, Lags lags) {
    helpers::RemoveNotificationByID(id);
    auto outdated = database.read(lags);
    if (outdated && *outdated) helpers::AddNotification(id, "WARNING", service, caption, message);
}

bool TableExists(db::Conn& c, std::string_view table) {
    auto n = db::query_one<int64_t>(c, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                    table);
    // A failed count reads as a missing table here, so FreeOrphanedRows passes over the table
    // instead of reporting an error.
    return n && *n && **n > 0;
}

// The tables whose rows a payroll run takes, in the order they are freed.
constexpr std::string_view kPayrollLinked[] = {"time_activities", "absences", "employee_deductions",
                                               "deminimis"};

// The rows of `table` that name no live payroll run lose the link and the
// confirmed flag. A table not created yet is passed over.
db::Status FreeOrphanedRows(db::Conn& c, std::string_view table, int64_t now) {
    // Without a payrolls table the subquery below could not be prepared, so that case ends here as
    // well.
    if (!TableExists(c, table) || !TableExists(c, "payrolls")) return {};
    // The condition payroll_id > 0 keeps rows that were never taken by a run out of the update, so
    // their edited time stays. For example, a row with payroll_id 7 is freed when no live payroll
    // has id 7, while a row with payroll_id 0 is not touched.
    TRY(db::exec(c,
                 "UPDATE " + db::quote_ident(table) +
                     " SET payroll_id = 0, confirmed = 0, edited = ? WHERE payroll_id > 0 AND "
                     "payroll_id NOT IN (SELECT id FROM payrolls WHERE " TOLVA_LIVE_ROW ")",
                 now));
    return {};
}

}  // namespace

// Both version strings must be filled in before the call; the maximum version and the update flag
// are derived from them. The caller holds the lock when cv is the shared state.
void SetUpdateInfo(ContainerVersion& cv) {
    helpers::PrintInfof("Current local version: %s", cv.App.LocalVersion);
    const auto local = helpers::ParseVersion(cv.App.LocalVersion);
    const auto server = helpers::ParseVersion(cv.App.ServerVersion);
    cv.App.MaxAvailableVersion = cv.App.ServerVersion;
    // The comparison is strict, so a local version equal to or newer than the server's counts as
    // up to date and withdraws an earlier warning.
    cv.App.IsUpdateAvailable = local < server;
    if (!cv.App.IsUpdateAvailable) {
        helpers::PrintInfo("Everything is up to date");
        helpers::RemoveNotificationByID(kUpdateAvailable);
        return;
    }
    // The first part that differs names the kind of update: from 2.3.1 to 3.0.0 is major, from
    // 2.3.1 to 2.4.0 is minor, and from 2.3.1 to 2.3.2 falls through to the last text.
    const char* kind = server.major != local.major   ? "App major version update available: "
                       : server.minor != local.minor ? "App minor version update available: "
                                                     : "App batch version update available: ";
    helpers::PrintInfo(kind, cv.App.ServerVersion);
    helpers::AddNotification(kUpdateAvailable, "WARNING", "update", "Update available",
                             "Get the newest available version now");
}

void RegisterBase(api::Router& r, const api::RouteContext& ctx) {
    r.get("/base/install", install);
    r.get_reading("/base/versioninfo", [started = ctx.version](api::Request& req, api::Response& w) {
        crud::Serve(req, w, [&](crud::Bare&) -> db::Result<crud::Unsigned<ContainerVersion>> {
            auto info = helpers::HttpGet(helpers::GetSettings().container_url + "/versioninfo.json");
            auto& state = Versions();
            // Taken after the download, so a slow server does not block other requests on the
            // lock. It is held until the return value is built, because the decode and
            // SetUpdateInfo both write the shared state.
            std::lock_guard lock(state.mu);
            // A failed download, another status or a text that does not decode is no error for the
            // client; the answer is then built from what the state holds.
            if (info && info->status == 200) (void)json::decode(info->body, state.cv);
            // The version the application runs as (set before it serves).
            state.cv.App.LocalVersion = req.app ? req.app->version : started;
            SetUpdateInfo(state.cv);
            return crud::Unsigned<ContainerVersion>{state.cv};
        });
    });
}

db::Status CheckChartOfAccounts(db::Database& database) {
    auto repaired = database.write([](db::Conn& c) -> db::Status {
        // Selects just the accounts that still carry a link, so once they are repaired a second
        // run finds nothing to write.
        auto linked =
            TRY(db::select<Accounts>(c, "(type = ? OR type = ?) AND inc_state_id > 0", "BSL", "BSR"));
        // The updates share one transaction with the read, so an update that fails undoes those
        // before it.
        for (auto& account : linked) {
            account.IncStateID = 0;
            TRY(db::update(c, account));
        }
        return {};
    });
    // The failure is logged here and also returned, which leaves the caller to decide whether to
    // go on.
    if (!repaired) helpers::PrintErrorf("Chart of accounts repair failed: %s", repaired.error());
    return repaired;
}

void CorrectPayrollDependencies(db::Database& database) {
    // Read once, so the rows freed by one call get the same edited time in all four tables.
    const int64_t now = helpers::UnixNow();
    // Each statement by itself: one that fails leaves its table as it was.
    for (std::string_view table : kPayrollLinked)
        (void)database.write([&](db::Conn& c) { return FreeOrphanedRows(c, table, now); });
}

void CheckStatuses(db::Database& database) {
    Tax::CheckStatus(database);
    Currency::CheckStatus(database);
    PaymentMethods::CheckStatus(database);
    CheckCompanyStatus(database);
    Staff::CheckStatus(database);
    Item::CheckStatus(database);
    CheckNumberSequenceStatus(database);
    CheckUsersStatus(database);
    CashRegisters::CheckStatus(database);
    BankAccounts::CheckStatus(database);
    AccountingYears::CheckStatus(database);
    CheckDefaultStatuses(database);
}

void CheckDefaultStatuses(db::Database& database) {
    auto country = database.read([](db::Conn& c) -> db::Result<std::string> {
        // The live company with the lowest id decides the country; with no such row the text is
        // empty and the checks below are skipped.
        auto company = TRY(db::query_one<std::string>(
            c, "SELECT country FROM companies WHERE " TOLVA_LIVE_ROW " ORDER BY id LIMIT 1"));
        return company.value_or("");
    });
    // A failed read ends here too, before CheckOutdated could withdraw a warning, so the
    // notifications stay as they are.
    if (!country || *country != "PH") return;
    CheckOutdated(database, "updated_sss", "ssscontribution", "SSS Contribution Schedule",
                  "Updated SSS Contribution Schedule is available", SSContributionsOutdated);
    CheckOutdated(database, "updated_philhealth", "phiccontribution", "PhilHealth table",
                  "Updated PhilHealth table is available", PhilHealthOutdated);
    CheckOutdated(database, "updated_withholding_tax", "withholdingtaxes", "Withholding Tax Table",
                  "Updated Withholding Tax Table is available", WithholdingTaxesOutdated);
    CheckOutdated(database, "updated_income_tax", "incometax", "Personal Income Tax",
                  "Updated Personal Income Tax is available", IncomeTaxesOutdated);
    CheckOutdated(database, "updated_overtime_rates", "overtimerates", "Overtime rates",
                  "Updated overtime rates are available", [](db::Conn& c) -> db::Result<bool> {
                      auto stored = TRY(db::select<OvertimeRates>(c));
                      // The comparison runs one way: extra stored rows are ignored, but a built-in
                      // row without an equal stored one makes the table outdated. Rate, type and
                      // name must all match, so a built-in rate that the user has changed raises
                      // the warning as well.
                      for (const auto& b : GetDefaultOvertimeRates("PH")) {
                          const bool matched =
                              std::any_of(stored.begin(), stored.end(), [&](const OvertimeRates& s) {
                                  return s.Rate == b.Rate && s.Type == b.Type && s.Name == b.Name;
                              });
                          if (!matched) return true;
                      }
                      return false;
                  });
}

}  // namespace tolva::services
