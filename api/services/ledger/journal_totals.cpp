#include "api/services/ledger/journal_totals.h"

#include <array>
#include <string_view>
#include <vector>

#include "api/db/kept_tables.h"
#include "api/db/orm.h"

namespace tolva::services {
namespace {

// The names carry a version: objects of an earlier layout are found missing
// and everything is rebuilt.
constexpr std::array<std::string_view, 8> kObjects = {
    "journal_totals_v4_row_insert",      "journal_totals_v4_row_delete",
    "journal_totals_v4_row_update",      "journal_totals_v4_entry_insert",
    "journal_totals_v4_entry_delete",    "journal_totals_v4_entry_update_out",
    "journal_totals_v4_entry_update_in", "journal_totals_v4_day_account",
};
constexpr std::array<std::string_view, 2> kTables = {"journal_day_totals", "journal_month_totals"};
// Trigger names of every layout so far.
constexpr std::array<std::string_view, 2> kPrefixes = {"journal_totals_", "journal_day_totals_"};

// Both tables lead with their period, so that a range of days or months is
// one range of the key; the index finds an account's earliest day. No
// constraint can make a trigger's statement fail (keys go in OR IGNORE, the
// other columns have none): a journal write then needs no statement journal,
// which SQLCipher would encrypt page by page on every posting.
constexpr std::array<std::string_view, 3> kCreate = {
    "CREATE TABLE journal_day_totals (date text, account_id integer, code text, name text, rows integer, "
    "debit_cents integer, credit_cents integer, PRIMARY KEY (date, account_id, code, name)) WITHOUT ROWID",
    "CREATE TABLE journal_month_totals (month text, account_id integer, code text, name text, rows integer, "
    "debit_cents integer, credit_cents integer, PRIMARY KEY (month, account_id, code, name)) WITHOUT ROWID",
    "CREATE INDEX journal_totals_v4_day_account ON journal_day_totals (account_id, date)",
};

// A totals table and the expression of its period from an entry's date.
struct Level {
    std::string_view table;
    std::string_view period;  // column
    std::string (*of)(const std::string& date);
};
std::string dayOf(const std::string& date) {
    return date;
}
std::string monthOf(const std::string& date) {
    return "substr(" + date + ", 1, 7)";
}
constexpr Level kLevels[] = {{"journal_day_totals", "date", &dayOf},
                             {"journal_month_totals", "month", &monthOf}};

std::string CentsOf(const std::string& amount) {
    return helpers::CentsSql(amount);
}

constexpr std::string_view kColumns = "rows, debit_cents, credit_cents";

// Whether an entry (alias x) counts: live, confirmed and dated. Never NULL.
std::string counts(std::string_view x) {
    const std::string X(x);
    return "coalesce(" + X + ".status = 'C' AND " + db::live_row(x) + " AND " + X + ".date IS NOT NULL, 0)";
}

// The date of a row's (alias r) entry when that entry counts, else NULL.
std::string entryDateOf(const std::string& r) {
    return "(SELECT e.date FROM journal_entries e WHERE e.id = " + r + ".journal_entry_id AND " +
           counts("e") + ")";
}

// The key of a row (alias r) in a level.
std::string rowKey(const Level& l, const std::string& r) {
    return std::string(l.period) + " = " + l.of(entryDateOf(r)) + " AND account_id = coalesce(" + r +
           ".account_id, 0) AND code = coalesce(" + r + ".code, '') AND name = coalesce(" + r + ".name, '')";
}

// One row's amounts added (sign "+") or taken away ("-").
std::string rowAmounts(const std::string& r, const std::string& s) {
    return "rows = rows " + s + " 1, debit_cents = debit_cents " + s + " " + CentsOf(r + ".debit") +
           ", credit_cents = credit_cents " + s + " " + CentsOf(r + ".credit");
}

std::string rowAdd(const std::string& r) {
    std::string out;
    for (const auto& l : kLevels) {
        out += "INSERT OR IGNORE INTO " + std::string(l.table) + " (" + std::string(l.period) +
               ", account_id, code, name, " + std::string(kColumns) + ") SELECT " + l.of("e.date") +
               ", coalesce(" + r + ".account_id, 0), coalesce(" + r + ".code, ''), coalesce(" + r +
               ".name, ''), 0, 0, 0 FROM journal_entries e WHERE e.id = " + r + ".journal_entry_id AND " +
               counts("e") + ";\n ";
        out += "UPDATE " + std::string(l.table) + " SET " + rowAmounts(r, "+") + " WHERE " + rowKey(l, r) +
               ";\n ";
    }
    return out;
}

std::string rowRemove(const std::string& r) {
    std::string out;
    for (const auto& l : kLevels) {
        out += "UPDATE " + std::string(l.table) + " SET " + rowAmounts(r, "-") + " WHERE " + rowKey(l, r) +
               ";\n ";
        out += "DELETE FROM " + std::string(l.table) + " WHERE " + rowKey(l, r) + " AND rows <= 0;\n ";
    }
    return out;
}

// All rows of an entry (alias e) added or taken away at the entry's date.
std::string entryRows(const std::string& e, const std::string& s) {
    std::string out;
    for (const auto& l : kLevels) {
        const std::string t(l.table);
        const std::string match = " FROM journal_entry_accounts r WHERE r.journal_entry_id = " + e +
                                  ".id AND coalesce(r.account_id, 0) = " + t +
                                  ".account_id AND coalesce(r.code, '') = " + t +
                                  ".code AND coalesce(r.name, '') = " + t + ".name";
        auto sum = [&](const std::string& x) { return "(SELECT coalesce(sum(" + x + "), 0)" + match + ")"; };
        const std::string where =
            " WHERE " + std::string(l.period) + " = " + l.of(e + ".date") +
            " AND account_id IN (SELECT coalesce(account_id, 0) FROM journal_entry_accounts "
            "WHERE journal_entry_id = " +
            e + ".id)";
        if (s == "+")
            out += "INSERT OR IGNORE INTO " + t + " (" + std::string(l.period) +
                   ", account_id, code, name, " + std::string(kColumns) + ") SELECT DISTINCT " +
                   l.of(e + ".date") +
                   ", coalesce(r.account_id, 0), coalesce(r.code, ''), coalesce(r.name, ''), 0, 0, 0 "
                   "FROM journal_entry_accounts r WHERE r.journal_entry_id = " +
                   e + ".id;\n ";
        out += "UPDATE " + t + " SET rows = rows " + s + " (SELECT count(*)" + match +
               "), debit_cents = debit_cents " + s + " " + sum(CentsOf("r.debit")) +
               ", credit_cents = credit_cents " + s + " " + sum(CentsOf("r.credit")) + where +
               " AND EXISTS (SELECT 1" + match + ");\n ";
        if (s == "-") out += "DELETE FROM " + t + where + " AND rows <= 0;\n ";
    }
    return out;
}

std::string trigger(std::string_view name, std::string_view event, const std::string& when,
                    const std::string& body) {
    std::string sql = "CREATE TRIGGER " + std::string(name) + " AFTER " + std::string(event);
    if (!when.empty()) sql += " WHEN " + when;
    return sql + " BEGIN\n " + body + "END";
}

std::vector<std::string> triggerStatements() {
    const std::string same = "NEW.date = OLD.date AND NEW.id = OLD.id";
    const std::string rowChanged =
        "OLD.journal_entry_id IS NOT NEW.journal_entry_id OR OLD.account_id IS NOT NEW.account_id OR "
        "OLD.code IS NOT NEW.code OR OLD.name IS NOT NEW.name OR OLD.debit IS NOT NEW.debit OR "
        "OLD.credit IS NOT NEW.credit";
    return {
        trigger(kObjects[0], "INSERT ON journal_entry_accounts", "", rowAdd("NEW")),
        trigger(kObjects[1], "DELETE ON journal_entry_accounts", "", rowRemove("OLD")),
        trigger(kObjects[2], "UPDATE ON journal_entry_accounts", rowChanged,
                rowRemove("OLD") + rowAdd("NEW")),
        trigger(kObjects[3], "INSERT ON journal_entries", counts("NEW"), entryRows("NEW", "+")),
        trigger(kObjects[4], "DELETE ON journal_entries", counts("OLD"), entryRows("OLD", "-")),
        trigger(kObjects[5], "UPDATE ON journal_entries",
                counts("OLD") + " AND NOT (" + counts("NEW") + " AND " + same + ")", entryRows("OLD", "-")),
        trigger(kObjects[6], "UPDATE ON journal_entries",
                counts("NEW") + " AND NOT (" + counts("OLD") + " AND " + same + ")", entryRows("NEW", "+")),
    };
}

// The tables, their index and triggers, then the totals of the journal as it
// stands.
std::vector<std::string> buildStatements() {
    std::vector<std::string> out(kCreate.begin(), kCreate.end());
    for (auto& sql : triggerStatements()) out.push_back(std::move(sql));
    out.push_back("INSERT INTO journal_day_totals (date, account_id, code, name, " + std::string(kColumns) +
                  ") SELECT e.date, coalesce(r.account_id, 0), coalesce(r.code, ''), coalesce(r.name, ''), "
                  "count(*), sum(" +
                  CentsOf("r.debit") + "), sum(" + CentsOf("r.credit") +
                  ") FROM journal_entries e JOIN journal_entry_accounts r ON r.journal_entry_id = e.id WHERE " +
                  counts("e") + " GROUP BY 1, 2, 3, 4");
    out.push_back(
        "INSERT INTO journal_month_totals (month, account_id, code, name, rows, debit_cents, credit_cents) "
        "SELECT substr(date, 1, 7), account_id, code, name, sum(rows), sum(debit_cents), sum(credit_cents) "
        "FROM journal_day_totals GROUP BY 1, 2, 3, 4");
    return out;
}

constexpr db::KeptTables kKept{
    .tables = kTables, .objects = kObjects, .drop_prefixes = kPrefixes, .build = &buildStatements};

}  // namespace

db::Status DropJournalTotals(db::Conn& c) {
    return db::drop_kept(c, kKept);
}

db::Result<bool> EnsureJournalTotals(db::Conn& c) {
    return db::ensure_kept(c, kKept);
}

db::Status EnsureJournalTotals(db::Database& database) {
    return db::ensure_kept(database, kKept);
}

}  // namespace tolva::services
