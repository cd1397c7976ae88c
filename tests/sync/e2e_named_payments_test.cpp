// The payments of a document show what they name whole, deleted or not, and a
// draft payment lists as deleted only what its confirmation refuses. B sells
// to Acme on an invoice paid through the till, the bank BDO and the card
// settlement, and on a receipt paid through the till, and keeps two draft
// payments through BDO: one of the invoice, one of no document. B runs; A,
// not run since, deletes Acme, the till, BDO and the card, and runs; both run.
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// Checks, over two synchronised machines, that payments keep joining the records they name after
// those are deleted, and that a draft's deleted_links agrees with the refusal its confirmation
// gives. Shared records are made on A and settled to B, where Named finds their local ids and
// Payment builds the request bodies. ExpectJoined judges each joined record twice, live before the
// deletion and deleted after it. The order of runs matters: B sends its documents before A
// deletes, and the runs after that carry documents and deletions across. The last part repairs one
// draft on B and requires both machines to match.
std::string Str(int64_t v) {
    return std::to_string(v);
}

class SyncNamedPaymentsE2E : public SyncTest {
  protected:
    // The max over no rows is NULL, which coalesce turns into 0, so 0 means that the record is not
    // on this machine. Deleted rows are found too, and of several rows with one name the highest
    // id wins. The name is pasted between single quotes, so it must not contain one.
    int64_t Named(Machine& m, const std::string& table, const std::string& name) {
        return SqlInt(m, "SELECT coalesce(max(id), 0) FROM " + table + " WHERE name = '" + name + "'");
    }

    // A payment of `contact` through the means `key` = `means`; of the
    // invoice when `invoice` is set, else on the expense account.
    json Payment(int64_t contact, const std::string& key, int64_t means, double amount, int64_t invoice) {
        // The ids passed in must be B's, since the account ids added below are read there. The
        // means' field name is a parameter, so one builder serves the till, the bank and the card:
        // "bank_account_id", bdo, 5, 0 gives a payment of 5 through BDO with no invoice_id at all.
        json p{{"contact_id", contact}, {"date", today_}, {key, means}, {"amount", amount}, {"type", "I"}};
        if (invoice > 0) {
            p["invoice_id"] = invoice;
            p["payment_account_id"] = SqlInt(B(), "SELECT account_id FROM default_accounts WHERE class = 'INVOICE'");
        } else {
            p["payment_account_id"] = SqlInt(B(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        }
        return p;
    }

    // Read once per test, so documents and payments carry one date even if midnight passes while
    // the test runs.
    const std::string today_ = Today();
};

// A record of a payment's join: whole, by its name, marked deleted or live.
void ExpectJoined(const json& rec, const std::string& name, bool deleted) {
    // A failed ASSERT leaves only this function, not the test that called it. It is needed here
    // because value() throws on JSON that is not an object.
    ASSERT_TRUE(rec.is_object()) << rec.dump();
    EXPECT_EQ(rec.value("name", ""), name) << rec.dump();
    EXPECT_GT(rec.value("id", int64_t{0}), 0) << rec.dump();
    // The key is looked for before it is read, because operator[] on a const object must not be
    // given a missing key. A live record may leave out both marks: is_deleted then counts as 0.
    EXPECT_EQ(rec.contains("Deleted") && rec["Deleted"].is_string(), deleted) << rec.dump();
    EXPECT_EQ(rec.value("is_deleted", 0), deleted ? 1 : 0) << rec.dump();
}

TEST_F(SyncNamedPaymentsE2E, PaymentsShowWhatTheyNameAndListOnlyWhatTheConfirmationRefuses) {
    OpenNumberSequence();
    // The edit time moves with the sequence, because rows go up by their edit time; otherwise the
    // change could stay on A.
    Sql(A(),
        "UPDATE users SET receipt_sequence_id = (SELECT min(id) FROM number_sequences), edited = "
        "strftime('%s', 'now') WHERE id = " +
            Str(A().admin_id));
    const int64_t ledger = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'BSR' ORDER BY id LIMIT 1");
    const int64_t revenue = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
    const int64_t expense = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
    // The two banks, the till and the card share this body. Payment method 1 is what the reads
    // below look for inside each joined means.
    const json means{{"account_id", ledger}, {"paymentmethod_id", 1}, {"currency_id", 1}};
    // Copies the shared body on each call, so a name set for one record never reaches the next.
    auto named = [&](const std::string& name) {
        json m = means;
        m["name"] = name;
        return m;
    };
    const int64_t a_acme = Create(A(), "/customers", {{"name", "Acme"}});
    Create(A(), "/items",
           {{"name", "Advice"},
            {"type", "S"},
            {"sales_account_id", revenue},
            {"purchase_account_id", expense}});
    const int64_t a_bdo = Create(A(), "/bankaccounts", named("BDO"));
    // BPI is never deleted: it is the live bank to which the invoice's draft is moved at the end.
    Create(A(), "/bankaccounts", named("BPI"));
    const int64_t a_till = Create(A(), "/cashregisters", named("Till"));
    const int64_t a_card = Create(A(), "/settlements", named("Card"));
    Settle();
    // A fatal failure inside a helper returns from the helper alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;

    // Local ids may differ between the machines, so B's are looked up by name instead of reusing
    // the a_ ids, which serve only for requests to A.
    const int64_t acme = Named(B(), "contacts", "Acme"), item = Named(B(), "items", "Advice");
    const int64_t bdo = Named(B(), "bank_accounts", "BDO"), bpi = Named(B(), "bank_accounts", "BPI");
    const int64_t till = Named(B(), "cash_registers", "Till"), card = Named(B(), "settlements", "Card");
    // A zero rate keeps the totals plain: 1 x 100 plus no tax is 100, exactly what the receipt's
    // one payment brings.
    const int64_t untaxed = SqlInt(B(), "SELECT id FROM taxes WHERE totalrate = 0 ORDER BY id LIMIT 1");
    const int64_t b_revenue = SqlInt(B(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
    ASSERT_GT(card, 0);
    ASSERT_GT(untaxed, 0);
    const json row{{"description", "Advice"}, {"price", 100}, {"quantity", 1},
                   {"tax_id", untaxed},       {"item_id", item}, {"account_id", b_revenue}};

    // B: the invoice, paid through each means; the receipt; the drafts.
    const int64_t invoice = Create(B(), "/invoices",
                                   {{"number", "draft"},
                                    {"customer_id", acme},
                                    {"date", today_},
                                    {"duedate", today_},
                                    {"rows", {row}}});
    // The invoice is opened before anything is paid on it. Three confirmed payments of 10 and the
    // draft's 10 make 40 of its 100, so the draft still fits when it is confirmed at the end.
    auto opened = B().Put("/invoices/open/" + Str(invoice), json::object());
    ASSERT_EQ(opened.api_status(), 0) << opened.body;
    // The key is the field a request sends, while joined is the object a read returns for it; name
    // and means are the record's own name and its id on B.
    struct Paid {
        std::string key, joined, name;
        int64_t means;
    };
    // The order counts: the reads below compare paid[i] with payments[i], so they rely on payments
    // being listed in the order in which they were made here.
    const Paid paid[] = {{"cash_register_id", "cashregister", "Till", till},
                         {"bank_account_id", "bankaccount", "BDO", bdo},
                         {"settlement_id", "settlement", "Card", card}};
    for (const auto& p : paid) {
        auto made = B().Post("/payments?confirm=1", Payment(acme, p.key, p.means, 10, invoice));
        ASSERT_EQ(made.api_status(), 0) << p.key << ": " << made.body;
    }
    // Made without confirm=1, so both stay drafts. The first becomes the invoice's fourth payment,
    // while the second names no invoice and is missing from the invoice's list.
    const int64_t of_invoice = Create(B(), "/payments", Payment(acme, "bank_account_id", bdo, 10, invoice));
    const int64_t of_nothing = Create(B(), "/payments", Payment(acme, "bank_account_id", bdo, 5, 0));
    const int64_t receipt = Create(B(), "/salesreceipt",
                                   {{"number", "draft"},
                                    {"customer_id", acme},
                                    {"date", today_},
                                    {"rows", {row}},
                                    {"payments",
                                     {{{"contact_id", acme},
                                       {"cash_register_id", till},
                                       {"amount", 100},
                                       {"date", today_}}}}});
    auto confirmed = B().Put("/salesreceipt/confirm/" + Str(receipt), json::object());
    ASSERT_EQ(confirmed.api_status(), 0) << confirmed.body;

    // While they are live, the invoice's read joins its payments' records whole.
    {
        auto read = B().Get("/invoices/" + Str(invoice));
        ASSERT_EQ(read.api_status(), 0) << read.body;
        const json& payments = read.result()["payments"];
        ASSERT_EQ(payments.size(), 4u) << read.body;
        // Covers the three confirmed payments; the draft at index 3 is only counted by the size
        // check above.
        for (size_t i = 0; i < std::size(paid); ++i) {
            SCOPED_TRACE(paid[i].joined + ", live");
            ExpectJoined(payments[i]["contact"], "Acme", false);
            ExpectJoined(payments[i][paid[i].joined], paid[i].name, false);
            const json& means = payments[i][paid[i].joined];
            // ExpectJoined may have failed without stopping the test, so a means that is no object
            // yields 0 here and fails the comparison instead of throwing.
            EXPECT_EQ(means.is_object() ? means["paymentmethod"].value("id", int64_t{0}) : 0, 1);
        }
    }

    ASSERT_TRUE(Run(B()));
    // A has not received B's documents yet, so it deletes these records knowing of no payment that
    // names them.
    for (const std::string& path : {"/customers/" + Str(a_acme), "/cashregisters/" + Str(a_till),
                                    "/bankaccounts/" + Str(a_bdo), "/settlements/" + Str(a_card)}) {
        auto gone = A().Del(path);
        ASSERT_EQ(gone.api_status(), 0) << path << ": " << gone.body;
    }
    // A sends the deletions, B then receives them, and A's second run fetches whatever B's run
    // sent.
    ASSERT_TRUE(Run(A()));
    ASSERT_TRUE(Run(B()));
    ASSERT_TRUE(Run(A()));
    // Makes sure that the deletion has really reached B; otherwise the checks below would be
    // reading live records.
    ASSERT_EQ(SqlInt(B(), "SELECT count(*) FROM cash_registers WHERE deleted IS NOT NULL AND id = " + Str(till)),
              1);

    for (Machine* m : {&B(), &A()}) {
        SCOPED_TRACE(m->name);
        auto idOn = [&](const std::string& table, int64_t on_b) {
            if (m == &B()) return on_b;
            return SqlInt(*m, "SELECT coalesce(max(id), 0) FROM " + table + " WHERE uuid = (SELECT uuid FROM " +
                                  table + " WHERE id = " + Str(on_b) + ")");
        };
        {
            SCOPED_TRACE("the receipt's read");
            // The UUID read on B, found on this machine.
            const std::string uuid = SqlText(B(), "SELECT uuid FROM sales_receipts WHERE id = " + Str(receipt));
            const int64_t here = SqlInt(*m, "SELECT coalesce(max(id), 0) FROM sales_receipts WHERE uuid = '" +
                                                uuid + "'");
            auto read = m->Get("/salesreceipt/" + Str(here));
            ASSERT_EQ(read.api_status(), 0) << read.body;
            const json& payments = read.result()["payments"];
            ASSERT_EQ(payments.size(), 1u) << read.body;
            ExpectJoined(payments[0]["cashregister"], "Till", true);
            EXPECT_EQ(payments[0]["cashregister"]["paymentmethod"].value("id", int64_t{0}), 1);
        }
        {
            SCOPED_TRACE("the invoice's read");
            const std::string uuid = SqlText(B(), "SELECT uuid FROM invoices WHERE id = " + Str(invoice));
            const int64_t here =
                SqlInt(*m, "SELECT coalesce(max(id), 0) FROM invoices WHERE uuid = '" + uuid + "'");
            auto read = m->Get("/invoices/" + Str(here));
            ASSERT_EQ(read.api_status(), 0) << read.body;
            const json& payments = read.result()["payments"];
            // Still four: deleting the contact and the means must take neither the confirmed
            // payments nor the draft off the invoice.
            ASSERT_EQ(payments.size(), 4u) << read.body;
            for (size_t i = 0; i < std::size(paid); ++i) {
                SCOPED_TRACE(paid[i].joined);
                ExpectJoined(payments[i]["contact"], "Acme", true);
                ExpectJoined(payments[i][paid[i].joined], paid[i].name, true);
            }
        }
        {
            SCOPED_TRACE("the drafts' deleted links");
            // A payment of Acme's own invoice is taken in Acme's name: only BDO is refused.
            auto of_inv = m->Get("/payments/" + Str(idOn("payments", of_invoice)));
            ASSERT_EQ(of_inv.api_status(), 0) << of_inv.body;
            // The whole array is compared, so an additional entry for the contact would fail. A
            // missing key gives null, which also fails without throwing.
            EXPECT_EQ(of_inv.result().value("deleted_links", json()),
                      json::array({{{"field", "bank_account_id"},
                                    {"row", 0},
                                    {"id", idOn("bank_accounts", bdo)},
                                    {"text", "Bank account \"BDO\" was deleted"}}}));
            // One of no document: the contact first, as its confirmation refuses it.
            auto of_none = m->Get("/payments/" + Str(idOn("payments", of_nothing)));
            ASSERT_EQ(of_none.api_status(), 0) << of_none.body;
            json texts = json::array();
            for (const auto& l : of_none.result().value("deleted_links", json::array())) texts.push_back(l["text"]);
            EXPECT_EQ(texts, json::array({"Contact \"Acme\" was deleted", "Bank account \"BDO\" was deleted"}));
            // The refusal gives the first listed text only, which is why the order of the list is
            // checked above.
            EXPECT_EQ(m->Put("/payments/confirm/" + Str(idOn("payments", of_nothing)), json::object())
                          .error_reason(),
                      "Contact \"Acme\" was deleted");
            EXPECT_EQ(m->Put("/payments/confirm/" + Str(idOn("payments", of_invoice)), json::object())
                          .error_reason(),
                      "Bank account \"BDO\" was deleted");
        }
    }

    // On B: a save naming the deleted card is refused by its name, as its
    // confirmation would be; the draft of the invoice, moved to BPI, lists
    // nothing and is confirmed in Acme's name.
    const int64_t before = SqlInt(B(), "SELECT count(*) FROM payments");
    // Tries a plain save and a save with confirmation, as both have to refuse the card with the
    // same words.
    for (const char* path : {"/payments", "/payments?confirm=1"})
        EXPECT_EQ(B().Post(path, Payment(acme, "settlement_id", card, 10, invoice)).error_reason(),
                  "Settlement \"Card\" was deleted")
            << path;
    // The count includes deleted rows, so it also shows that a refused save left no row behind.
    EXPECT_EQ(SqlInt(B(), "SELECT count(*) FROM payments"), before);
    const std::string draft = "/payments/" + Str(of_invoice);
    // Sends the full body again with only the bank changed. The contact is still the deleted Acme,
    // which the invoice's own payment may name.
    auto moved = B().Put(draft, Payment(acme, "bank_account_id", bpi, 10, invoice));
    ASSERT_EQ(moved.api_status(), 0) << moved.body;
    auto shown = B().Get(draft);
    ASSERT_EQ(shown.api_status(), 0) << shown.body;
    // With nothing to refuse the key is absent, not an empty list.
    EXPECT_FALSE(shown.result().contains("deleted_links")) << shown.body;
    auto took = B().Put("/payments/confirm/" + Str(of_invoice), json::object());
    ASSERT_EQ(took.api_status(), 0) << took.body;
    // Read from the table itself, so the stored status is checked and not just the answer to the
    // request.
    EXPECT_EQ(SqlText(B(), "SELECT status FROM payments WHERE id = " + Str(of_invoice)), "C");

    Settle();
    EXPECT_EQ(Differences(), "");
}

}  // namespace
}  // namespace tolva::test
