// GET /generalledger and GET /generaljournal. The ledger reads the opening
// balances from the journal totals (as the trial balance does) and the
// period's postings in one pass along the journal's date index, bucketed by
// account, so that its cost follows the postings of the period; the contacts
// of the source documents are read once per request for the documents met.
#include "api/services/reports/general_ledger.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "api/services/crud.h"
#include "api/services/ledger/default_accounts.h"
#include "api/services/ledger/journal_totals.h"
#include "api/services/reports/statements_internal.h"

namespace tolva::services {
namespace {

// The account ids of a query value: missing, malformed, 0 or negative is all.
int64_t accountOf(const std::string& text) {
    int64_t v = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (v > (INT64_MAX - 9) / 10) return 0;
        v = v * 10 + (text[at] - '0');
    }
    return at == text.size() ? v : 0;
}

// One posting before its account is known: the row and its entry's links.
struct Posting {
    int64_t account = 0;
    GeneralLedgerAccountRow row;
};

// Source documents met in the postings, and the contact each one names.
struct Sources {
    std::unordered_set<int64_t> ids[4];                 // invoice, receipt, purchase invoice, payment
    std::unordered_map<int64_t, int64_t> contactOf[4];  // document id -> contact id
};

constexpr const char* kSourceTables[4][2] = {
    {"invoices", "customer_id"},
    {"sales_receipts", "customer_id"},
    {"purchase_invoices", "vendor_id"},
    {"payments", "contact_id"},
};

// Reads `column` of the live rows of `table` with the given ids, a few
// hundred ids per statement.
db::Status readContactsOf(db::Conn& c, const char* table, const char* column,
                          const std::unordered_set<int64_t>& ids, std::unordered_map<int64_t, int64_t>& out) {
    if (ids.empty()) return {};
    std::vector<int64_t> all(ids.begin(), ids.end());
    constexpr size_t kBatch = 500;
    for (size_t at = 0; at < all.size(); at += kBatch) {
        const size_t end = std::min(all.size(), at + kBatch);
        std::string sql =
            "SELECT id, " + std::string(column) + " FROM " + table + " WHERE " TOLVA_LIVE_ROW " AND id IN (";
        db::Values args;
        for (size_t i = at; i < end; ++i) {
            sql += i == at ? "?" : ", ?";
            args.emplace_back(all[i]);
        }
        sql += ")";
        auto st = db::query_each(
            c, sql, [&](const db::Statement& r) { out[r.int64(0)] = r.int64(1); }, args);
        if (!st) return st;
    }
    return {};
}

// The contacts with the given ids, labelled; one deleted since its document
// was posted is named all the same, marked deleted (as FindNamed marks it).
db::Result<std::unordered_map<int64_t, Contact>> readContacts(db::Conn& c,
                                                              const std::unordered_set<int64_t>& ids) {
    std::unordered_map<int64_t, Contact> out;
    std::vector<int64_t> all(ids.begin(), ids.end());
    constexpr size_t kBatch = 500;
    for (size_t at = 0; at < all.size(); at += kBatch) {
        const size_t end = std::min(all.size(), at + kBatch);
        std::string cond = "id IN (";
        db::Values args;
        for (size_t i = at; i < end; ++i) {
            cond += i == at ? "?" : ", ?";
            args.emplace_back(all[i]);
        }
        cond += ")";
        auto found = db::select_including_deleted<Contact>(c, cond, args);
        if (!found) return std::unexpected(found.error());
        for (auto& k : *found) {
            AddLabel(k);
            if (k.Sync.Deleted) k.Sync.IsDeleted = 1;
            out.emplace(k.ID, std::move(k));
        }
    }
    return out;
}

// The customer of the invoice, then of the receipt, then the vendor of the
// purchase invoice (a later one replaces an earlier one); the payment's
// contact only for an entry linked to none of those three.
void setContacts(GeneralLedger& gl, const Sources& s, const std::unordered_map<int64_t, Contact>& contacts) {
    auto contactOf = [&](int kind, int64_t doc) -> const Contact* {
        auto d = s.contactOf[kind].find(doc);
        if (d == s.contactOf[kind].end()) return nullptr;
        auto k = contacts.find(d->second);
        return k == contacts.end() ? nullptr : &k->second;
    };
    for (auto& account : gl.Rows)
        for (auto& t : account.Transactions) {
            const int64_t links[4] = {t.InvoiceID, t.SalesReceiptID, t.PurchaseInvoiceID, 0};
            for (int kind = 0; kind < 3; ++kind)
                if (links[kind] > 0)
                    if (const Contact* k = contactOf(kind, links[kind])) t.Contact.contact = k;
            if (t.InvoiceID == 0 && t.SalesReceiptID == 0 && t.PurchaseInvoiceID == 0 && t.PaymentID > 0)
                if (const Contact* k = contactOf(3, t.PaymentID)) t.Contact.contact = k;
        }
}

// The ledger brings the journal totals up to date first: its own transactions.
db::Result<GeneralLedger> listLedger(crud::Session& s) {
    auto dates = TRY(statements::RequestDates(s.req));
    return ComputeGeneralLedger(s.database(), dates.start, dates.end,
                                accountOf(s.req.query_value("account_id")));
}

db::Result<GeneralJournal> listJournal(crud::Session& s) {
    auto dates = TRY(statements::RequestDates(s.req));
    return ComputeGeneralJournal(s.database(), dates.start, dates.end);
}

}  // namespace

db::Result<GeneralLedger> ComputeGeneralLedger(db::Database& database, const std::string& start,
                                               const std::string& end, int64_t account_id) {
    if (auto e = EnsureJournalTotals(database); !e) return std::unexpected(e.error());
    GeneralLedger gl;
    gl.StartDate = start;
    gl.EndDate = end;
    auto read = database.read([&](db::Conn& c) -> db::Status {
        // Every account but the one the year's profit or loss closes into,
        // by code; or only the one asked for. A deleted account (here or on
        // another machine) is listed, marked deleted, while the journal holds
        // postings of it up to the end date.
        int64_t profit_loss = 0;
        if (auto pl = GetDefaultAccountByClass(c, "PROFITLOSS")) profit_loss = pl->ID;
        std::string cond = "id <> ?";
        db::Values args{profit_loss};
        if (account_id > 0) {
            cond += " AND id = ?";
            args.emplace_back(account_id);
        }
        auto accounts = db::select_including_deleted<Accounts>(c, cond + " ORDER BY code, id", args);
        if (!accounts) return std::unexpected(accounts.error());
        if (accounts->empty()) return {};
        std::unordered_map<int64_t, size_t> at;  // account id -> index in gl.Rows
        for (auto& a : *accounts) {
            at.emplace(a.ID, gl.Rows.size());
            GeneralLedgerAccount line;
            line.ID = a.ID;
            line.Account = std::move(a.Name);
            line.Deleted = a.Sync.Deleted.has_value();
            line.Code = std::move(a.Code);
            gl.Rows.push_back(std::move(line));
        }

        // Opening balances; a failed read leaves them 0.
        std::vector<Amount> opening(gl.Rows.size());
        if (auto sums = statements::SumRanges(c, {{"", start}}, false))
            for (const auto& s : *sums)
                if (auto i = at.find(s.AccountID); i != at.end())
                    opening[i->second] = s.parts[0].debit - s.parts[0].credit;
        for (size_t i = 0; i < gl.Rows.size(); ++i) gl.Rows[i].InitialBalance = opening[i].value();

        // The period's postings in (date, entry id) order, each to its account.
        Sources sources;
        std::vector<Amount> balance = opening, debit(gl.Rows.size()), credit(gl.Rows.size());
        std::string sql =
            "SELECT r.account_id, e.date, e.name, e.notes, r.debit, r.credit, e.id, e.server_id, "
            "e.invoice_id, "
            "e.sales_receipt_id, e.purchase_invoice_id, e.payment_id FROM journal_entries e "
            "JOIN journal_entry_accounts r ON r.journal_entry_id = e.id "
            "WHERE e.status = 'C' AND " TOLVA_LIVE_ROW_OF("e") " AND e.date >= ? AND e.date <= ?";
        db::Values period{start, end};
        if (account_id > 0) {
            sql += " AND r.account_id = ?";
            period.emplace_back(account_id);
        }
        sql += " ORDER BY e.date, e.id, r.sorting, r.id";
        auto postings = db::query_each(
            c, sql,
            [&](const db::Statement& r) {
                auto i = at.find(r.int64(0));
                if (i == at.end()) return;
                GeneralLedgerAccountRow t;
                t.Date = r.text(1);
                t.Name = r.text(2);
                t.Notes = r.text(3);
                t.Debit = r.real(4);
                t.Credit = r.real(5);
                t.JournalEntryID = r.int64(6);
                t.JournalEntryServerID = r.int64(7);
                t.InvoiceID = r.int64(8);
                t.SalesReceiptID = r.int64(9);
                t.PurchaseInvoiceID = r.int64(10);
                t.PaymentID = r.int64(11);
                const Amount d = Amount::Of(t.Debit), k = Amount::Of(t.Credit);
                balance[i->second] += d - k;
                debit[i->second] += d;
                credit[i->second] += k;
                t.Balance = balance[i->second].value();
                const int64_t links[4] = {t.InvoiceID, t.SalesReceiptID, t.PurchaseInvoiceID, t.PaymentID};
                for (int kind = 0; kind < 4; ++kind)
                    if (links[kind] > 0) sources.ids[kind].insert(links[kind]);
                gl.Rows[i->second].Transactions.push_back(std::move(t));
            },
            period);
        if (!postings) {
            // Without them every account keeps no postings.
            for (auto& line : gl.Rows) line.Transactions.clear();
            std::fill(debit.begin(), debit.end(), Amount{});
            std::fill(credit.begin(), credit.end(), Amount{});
            sources = {};
        }
        for (size_t i = 0; i < gl.Rows.size(); ++i) {
            auto& line = gl.Rows[i];
            line.DebitTotal = debit[i].value();
            line.CreditTotal = credit[i].value();
            line.AllTotal = (debit[i] + opening[i] - credit[i]).value();
        }
        std::erase_if(gl.Rows, [](const GeneralLedgerAccount& line) {
            return line.Deleted && line.InitialBalance == 0 && line.Transactions.empty();
        });

        // The contacts of the live documents met; failures leave postings
        // without a contact.
        std::unordered_set<int64_t> wanted;
        for (int kind = 0; kind < 4; ++kind) {
            if (!readContactsOf(c, kSourceTables[kind][0], kSourceTables[kind][1], sources.ids[kind],
                                sources.contactOf[kind]))
                sources.contactOf[kind].clear();
            for (const auto& [doc, contact] : sources.contactOf[kind]) wanted.insert(contact);
        }
        if (wanted.empty()) return {};
        if (auto contacts = readContacts(c, wanted)) {
            gl.Contacts = std::make_shared<const std::unordered_map<int64_t, Contact>>(std::move(*contacts));
            setContacts(gl, sources, *gl.Contacts);
        }
        return {};
    });
    if (!read) return std::unexpected(read.error());
    return gl;
}

db::Result<GeneralJournal> ComputeGeneralJournal(db::Database& database, const std::string& start,
                                                 const std::string& end) {
    GeneralJournal gj;
    gj.StartDate = start;
    gj.EndDate = end;
    Amount debit, credit;
    std::unordered_set<int64_t> entries;
    auto read = database.read([&](db::Conn& c) {
        return db::query_each(
            c,
            "SELECT e.date, e.name, e.notes, r.name, r.code, r.debit, r.credit, e.id, e.server_id "
            "FROM journal_entries e JOIN journal_entry_accounts r ON r.journal_entry_id = e.id "
            "WHERE e.status = 'C' AND " TOLVA_LIVE_ROW_OF("e") " AND e.date >= ? AND e.date <= ? "
            "ORDER BY e.date, e.id, r.sorting, r.id",
            [&](const db::Statement& r) {
                GeneralJournalRow row;
                row.Date = r.text(0);
                row.Name = r.text(1);
                row.Notes = r.text(2);
                row.Account = r.text(3);
                row.Code = r.text(4);
                row.Debit = r.real(5);
                row.Credit = r.real(6);
                row.JournalEntryID = r.int64(7);
                row.ServerID = r.int64(8);
                debit += Amount::Of(row.Debit);
                credit += Amount::Of(row.Credit);
                entries.insert(row.JournalEntryID);
                gj.Rows.push_back(std::move(row));
            },
            start, end);
    });
    if (!read) return std::unexpected(read.error());
    gj.TotalEntries = static_cast<int64_t>(entries.size());
    gj.TotalDebit = debit.value();
    gj.TotalCredit = credit.value();
    return gj;
}

void GeneralLedger::Handler(api::Router& r) {
    crud::Route<crud::Report<"/generalledger">, crud::Action::List, listLedger>(r, "GET", "/generalledger",
                                                                                api::Effect::Reads);
}

void GeneralJournal::Handler(api::Router& r) {
    crud::Route<crud::Report<"/generaljournal">, crud::Action::List, listJournal>(r, "GET", "/generaljournal",
                                                                                  api::Effect::Reads);
}

}  // namespace tolva::services
