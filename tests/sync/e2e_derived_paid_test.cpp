// What payments make is derived on every machine from the payments it holds,
// never sent: an invoice's (or purchase invoice's) paid status and each
// confirmed payment's one journal entry. An open document of 112: B pays
// 67.20 and A, not run since, 44.80: it ends paid everywhere. A payment whose
// entry B deleted (a draft again) while A paid the rest: it ends open
// everywhere, so it can be unconfirmed. The same draft payment confirmed on
// both machines, alone on B and with its document's payments on A, posts once
// everywhere, and the books agree.
#include <ostream>
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {
// The test programs are built as unity files: the names of this file stay apart.
namespace derived_paid {

using nlohmann::json;

std::string Str(int64_t v) {
    return std::to_string(v);
}

// One kind of document that payments settle.
struct Kind {
    const char* name;
    const char* path;           // the document's routes
    const char* table;          // its table
    const char* column;         // a payment's link to it
    const char* contact_path;   // its contact's routes
    const char* contact_key;    // its link to its contact
    const char* counter_class;  // the default account its payments post against
    const char* type;           // the payment's direction
    const char* row_account;    // the type of its row's account
    const char* confirm_all;    // the confirmation of its draft payments
    const char* not_open;       // the unconfirmation's refusal of a paid one
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

const Kind kKinds[] = {
    {"Invoice", "/invoices", "invoices", "invoice_id", "/customers", "customer_id", "INVOICE", "I", "ISR",
     "/payments/confirm/invoice/", "Unconfirm failed: Invoice is not in open state"},
    {"PurchaseInvoice", "/purchaseinvoices", "purchase_invoices", "purchase_invoice_id", "/vendors",
     "vendor_id", "PURCHASE_INVOICE", "O", "ISE", "/payments/confirm/purchaseinvoice/",
     "Unconfirm failed: Purchase invoice is not in open state"},
};

class SyncDerivedPaidE2E : public SyncTest, public ::testing::WithParamInterface<Kind> {
  protected:
    // A's open document of 112 (100 at 12% VAT) and what its payments name,
    // on both machines.
    void OpenDocument() {
        const Kind& k = GetParam();
        OpenNumberSequence();
        Create(A(), k.contact_path, {{"name", "Party"}});
        const int64_t bank_ledger = SqlInt(A(), "SELECT id FROM accounts WHERE code = '1110'");
        Create(A(), "/bankaccounts",
               {{"name", "BPI"}, {"account_id", bank_ledger}, {"paymentmethod_id", 1}, {"currency_id", 1}});
        const json row = {
            {"description", "Service"},
            {"price", 100},
            {"quantity", 1},
            {"tax_id", SqlInt(A(), "SELECT id FROM taxes WHERE code = 'VAT12'")},
            {"item_id", SqlInt(A(), "SELECT id FROM items WHERE name = '12% VAT service'")},
            {"account_id", SqlInt(A(), "SELECT id FROM accounts WHERE type = '" + std::string(k.row_account) +
                                           "' ORDER BY id LIMIT 1")}};
        const int64_t doc =
            Create(A(), k.path,
                   {{"number", "V-1"},
                    {k.contact_key, SqlInt(A(), "SELECT id FROM contacts WHERE name = 'Party'")},
                    {"date", today_},
                    {"duedate", today_},
                    {"rows", json::array({row})}});
        auto opened = A().Put(std::string(k.path) + "/open/" + Str(doc), json::object());
        ASSERT_EQ(opened.api_status(), 0) << opened.body;
        ASSERT_EQ(SqlInt(A(), "SELECT CAST(round(total * 100) AS INTEGER) FROM " + std::string(k.table) +
                                  " WHERE id = " + Str(doc)),
                  11200);
        doc_uuid_ = A().Get(std::string(k.path) + "/" + Str(doc)).result().value("UUID", "");
        ASSERT_FALSE(doc_uuid_.empty());
        Settle();
    }

    int64_t Doc(Machine& m) {
        return SqlInt(
            m, "SELECT id FROM " + std::string(GetParam().table) + " WHERE uuid = '" + doc_uuid_ + "'");
    }
    int64_t PaymentId(Machine& m, const std::string& memo) {
        return SqlInt(m, "SELECT id FROM payments WHERE memo = '" + memo + "'");
    }

    // A draft payment of the document on `m`, named by its memo.
    int64_t Draft(Machine& m, double amount, const std::string& memo) {
        const Kind& k = GetParam();
        return Create(
            m, "/payments",
            {{"contact_id", SqlInt(m, "SELECT id FROM contacts WHERE name = 'Party'")},
             {"date", today_},
             {"bank_account_id", SqlInt(m, "SELECT id FROM bank_accounts WHERE name = 'BPI'")},
             {"amount", amount},
             {"type", k.type},
             {k.column, Doc(m)},
             {"payment_account_id", SqlInt(m, "SELECT account_id FROM default_accounts WHERE class = '" +
                                                  std::string(k.counter_class) + "'")},
             {"memo", memo}});
    }
    void Confirm(Machine& m, int64_t payment, const json& body = json::object()) {
        auto r = m.Put("/payments/confirm/" + Str(payment), body);
        ASSERT_EQ(r.api_status(), 0) << m.name << ": " << r.body;
    }

    std::string Status(Machine& m) {
        auto shown = m.Get(std::string(GetParam().path) + "/" + Str(Doc(m)));
        return shown.result().value("status", "?");
    }
    bool Pending(Machine& m) {
        return SqlInt(m, "SELECT revision > acked_revision FROM " + std::string(GetParam().table) +
                             " WHERE uuid = '" + doc_uuid_ + "'") != 0;
    }

    // Every payment of the document with exactly one live entry when it is
    // confirmed and none otherwise; how many entries it holds.
    int64_t PaymentEntries(Machine& m) {
        const std::string of = std::string(GetParam().column) + " = " + Str(Doc(m));
        EXPECT_EQ(
            SqlInt(m, "SELECT count(*) FROM payments p WHERE " + of +
                          " AND (SELECT count(*) FROM journal_entries e WHERE e.payment_id = p.id AND "
                          "e.deleted IS NULL) <> (CASE WHEN p.status = 'C' AND p.deleted IS NULL THEN 1 "
                          "ELSE 0 END)"),
            0)
            << m.name;
        return SqlInt(
            m, "SELECT count(*) FROM journal_entries e JOIN payments p ON p.id = e.payment_id WHERE p." + of +
                   " AND e.deleted IS NULL");
    }

    // The trial balance of today, each account named by its code.
    json TrialBalance(Machine& m) {
        auto tb = m.Get("/trialbalance?date_start=" + today_ + "&date_end=" + today_);
        EXPECT_EQ(tb.api_status(), 0) << tb.body;
        json out = tb.result();
        for (const char* list : {"trial_balances", "re_trial_balances"})
            if (out.contains(list))
                for (auto& line : out[list]) {
                    const json& a = line["account"];
                    line["account"] = json{{"code", a.value("code", "")}, {"name", a.value("name", "")}};
                }
        return out;
    }

    // Both machines hold the document in `status` with its payments posted
    // once each (`entries` in all), the same trial balance and the same rows.
    void ExpectBooks(const std::string& status, int64_t entries) {
        for (Machine* m : {&A(), &B()}) {
            SCOPED_TRACE(m->name);
            EXPECT_EQ(Status(*m), status);
            EXPECT_EQ(PaymentEntries(*m), entries);
        }
        EXPECT_EQ(TrialBalance(A()), TrialBalance(B()));
        EXPECT_EQ(Differences(), "");
    }

    const std::string today_ = Today();
    std::string doc_uuid_;
};

// B pays 67.20 and runs; A, not run since, pays 44.80: each machine alone
// holds 44.80 or 67.20 of 112 (open), and both end with it paid. The label B
// named its entry with names it on A too.
TEST_P(SyncDerivedPaidE2E, PaymentsOfTwoMachinesPayTheDocumentEverywhere) {
    OpenDocument();
    if (HasFatalFailure()) return;
    Confirm(B(), Draft(B(), 67.20, "U1"), {{"label", "Deposit #"}});
    ASSERT_TRUE(Run(B()));
    EXPECT_EQ(Status(B()), "O");
    NextSecond();
    Confirm(A(), Draft(A(), 44.80, "U2"));
    EXPECT_EQ(Status(A()), "O");
    Settle();
    ExpectBooks("P", 2);
    for (Machine* m : {&A(), &B()}) {
        auto shown = m->Get(std::string(GetParam().path) + "/" + Str(Doc(*m)));
        EXPECT_EQ(shown.result().value("unpaid_amount", -1.0), 0) << m->name << ": " << shown.body;
        EXPECT_FALSE(Pending(*m)) << m->name << ": a derived status goes up";
        EXPECT_EQ(
            SqlInt(*m,
                   "SELECT count(*) FROM journal_entries WHERE name LIKE 'Deposit #_%' AND payment_id = " +
                       Str(PaymentId(*m, "U1"))),
            1)
            << m->name;
    }
}

// U1 confirmed everywhere; B deletes U1's entry (U1 a draft again) and runs;
// A, not run since, pays the rest with U2: A holds it paid (U1 still
// confirmed there) and refuses to unconfirm it, as a derived status it does
// not send; once both ran it is open everywhere and A unconfirms it.
TEST_P(SyncDerivedPaidE2E, AnEntryDeletedElsewhereLeavesTheDocumentOpen) {
    const Kind& k = GetParam();
    OpenDocument();
    if (HasFatalFailure()) return;
    Confirm(B(), Draft(B(), 67.20, "U1"));
    Settle();
    ExpectBooks("O", 1);

    NextSecond();
    const int64_t entry =
        SqlInt(B(), "SELECT id FROM journal_entries WHERE deleted IS NULL AND payment_id = " +
                        Str(PaymentId(B(), "U1")));
    auto gone = B().Del("/journalentries/" + Str(entry));
    ASSERT_EQ(gone.api_status(), 0) << gone.body;
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM payments WHERE memo = 'U1' AND status = 'D'"), 1);
    ASSERT_TRUE(Run(B()));

    NextSecond();
    Confirm(A(), Draft(A(), 44.80, "U2"));
    EXPECT_EQ(Status(A()), "P");
    EXPECT_FALSE(Pending(A())) << "a derived status goes up";
    auto refused = A().Put(std::string(k.path) + "/unconfirm/" + Str(Doc(A())), json::object());
    EXPECT_EQ(refused.error_reason(), k.not_open) << refused.body;

    Settle();
    ExpectBooks("O", 1);
    for (Machine* m : {&A(), &B()})
        EXPECT_EQ(SqlInt(*m, "SELECT count(*) FROM payments WHERE memo = 'U1' AND status = 'D'"), 1)
            << m->name;

    auto back = A().Put(std::string(k.path) + "/unconfirm/" + Str(Doc(A())), json::object());
    ASSERT_EQ(back.api_status(), 0) << back.body;
    Settle();
    ExpectBooks("D", 0);
}

// The same draft payment of 112 confirmed alone on B, which runs, and with
// its document's payments on A, not run since: one entry on each machine,
// as the payment finally stands, and the document paid.
TEST_P(SyncDerivedPaidE2E, ThePaymentConfirmedOnBothMachinesPostsOnce) {
    const Kind& k = GetParam();
    OpenDocument();
    if (HasFatalFailure()) return;
    Draft(A(), 112, "U1");
    Settle();
    Confirm(B(), PaymentId(B(), "U1"));
    ASSERT_TRUE(Run(B()));
    NextSecond();
    auto both = A().Put(std::string(k.confirm_all) + Str(Doc(A())), json::object());
    ASSERT_EQ(both.api_status(), 0) << both.body;
    Settle();
    ExpectBooks("P", 1);
    for (Machine* m : {&A(), &B()})
        EXPECT_EQ(
            SqlInt(*m, "SELECT count(*) FROM payments WHERE memo = 'U1' AND status = 'C' AND posting = 'D'"),
            1)
            << m->name << ": A's confirmation is the newer";
}

INSTANTIATE_TEST_SUITE_P(Documents, SyncDerivedPaidE2E, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace derived_paid
}  // namespace
}  // namespace tolva::test
