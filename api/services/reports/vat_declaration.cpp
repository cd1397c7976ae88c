// The VAT declaration of one month: document rows feed the lines named by
// their tax's code lists, then the formula lines are computed in line order.
#include <cctype>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "api/helpers/cents.h"
#include "api/helpers/money.h"
#include "api/services/crud.h"
#include "api/services/reports/vat_reports.h"

namespace tolva::services {
namespace {

std::string withoutBlanks(std::string_view s) {
    std::string out;
    for (char ch : s)
        if (std::isspace(static_cast<unsigned char>(ch)) == 0) out += ch;
    return out;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// One document row as the declaration takes it: its tax, net and tax amount.
struct FedRow {
    int64_t TaxID = 0;
    double Net = 0;
    double TaxAmount = 0;
};

// A document kind: its table, its rows' table and the rows' columns.
struct Kind {
    std::string_view docs, rows, parent, net, tax;  // tax: "" computes it from the net
    bool sale = false;
};

// Feeding order: expense reports, purchase invoices, invoices, sales receipts.
constexpr Kind kKinds[] = {
    {"expense_reports", "expense_report_rows", "expense_report_id", "price", "", false},
    {"purchase_invoices", "purchase_invoice_rows", "purchase_invoice_id", "item_subtotal", "tax_total",
     false},
    {"invoices", "invoice_rows", "invoice_id", "item_subtotal", "tax_total", true},
    {"sales_receipts", "sales_receipt_rows", "sales_receipt_id", "item_subtotal", "tax_total", true},
};

// The rows of the kind's documents of the period that are not drafts, in
// document and row order.
db::Result<std::vector<FedRow>> readRows(db::Conn& c, const Kind& k, const std::string& pattern) {
    const std::string sql = "SELECT r.tax_id, r." + std::string(k.net) + ", " +
                            (k.tax.empty() ? std::string("0") : "r." + std::string(k.tax)) + " FROM " +
                            std::string(k.rows) + " r JOIN " + std::string(k.docs) + " d ON d.id = r." +
                            std::string(k.parent) +
                            " WHERE " TOLVA_LIVE_ROW_OF("d")
                            " AND coalesce(d.status, '') <> 'D' AND d.date LIKE ? "
                            "ORDER BY d.id, r.id";
    std::vector<FedRow> out;
    TRY(db::query_each(
        c, sql,
        [&](const db::Statement& r) {
            out.push_back({r.int64(0), r.real(1), r.real(2)});
        },
        pattern));
    return out;
}

// The lines' amounts are summed in exact cents.
class Lines {
  public:
    explicit Lines(std::vector<VatCodes>& lines) : lines_(lines), sums_(lines.size()) {
        for (size_t i = 0; i < lines_.size(); ++i) byCode_.emplace(lines_[i].Code, i);
    }

    // Adds the amount to every line a code list names, as often as it names it.
    void Feed(std::string_view list, double amount) {
        std::string text = withoutBlanks(list);
        if (text.empty()) return;
        for (const auto& piece : splitCommas(text)) {
            auto [from, to] = byCode_.equal_range(piece);
            for (auto it = from; it != to; ++it) sums_[it->second].add(amount);
        }
    }

    helpers::Cents ValueOf(const std::string& code) const {
        auto it = byCode_.find(code);
        return it == byCode_.end() ? helpers::Cents{} : sums_[it->second];
    }

    // Left to right, no precedence; an operator without an operand after it
    // changes nothing. Sums and differences stay in exact cents; after a
    // product or a quotient the result is rounded to cents at the end.
    void Evaluate(size_t at) {
        VatCodes& line = lines_[at];
        const std::string formula = withoutBlanks(line.Formula);
        std::string list = formula;
        for (char& ch : list)
            if (ch == '+' || ch == '-' || ch == '*' || ch == '/') ch = ',';
        const auto operands = splitCommas(list);
        std::string operators;
        for (char ch : line.Formula) {
            auto u = static_cast<unsigned char>(ch);
            if (std::isalnum(u) == 0 && ch != '(' && ch != ')' && ch != '.' && std::isspace(u) == 0)
                operators += ch;
        }
        helpers::Cents exact = ValueOf(operands[0]);
        std::optional<double> inexact;  // once a product or quotient is taken
        for (size_t n = 0; n < operators.size() && n + 1 < operands.size(); ++n) {
            const helpers::Cents v = ValueOf(operands[n + 1]);
            const char op = operators[n];
            if (!inexact && (op == '+' || op == '-')) {
                if (op == '+')
                    exact += v;
                else
                    exact -= v;
                continue;
            }
            if (op != '+' && op != '-' && op != '*' && op != '/') continue;
            if (!inexact) inexact = exact.value();
            if (op == '+') *inexact += v.value();
            if (op == '-') *inexact -= v.value();
            if (op == '*') *inexact *= v.value();
            if (op == '/') *inexact /= v.value();
        }
        // A division by a zero line (or an overflow) has no amount to show:
        // the line keeps what was fed to it.
        if (inexact && !std::isfinite(*inexact)) return;
        const helpers::Cents result = inexact ? helpers::Cents::Of(*inexact) : exact;
        if (line.FormulaType.empty())
            sums_[at] = result;
        else if (line.FormulaType == "if_positive" && result.positive())
            sums_[at] = result;
        else if (line.FormulaType == "if_negative" && result.negative())
            sums_[at] = -result;
    }

    // Every line's amount into its record.
    void Finish() {
        for (size_t i = 0; i < lines_.size(); ++i) lines_[i].Amount = sums_[i].value();
    }

  private:
    std::vector<VatCodes>& lines_;
    std::vector<helpers::Cents> sums_;
    std::unordered_multimap<std::string, size_t> byCode_;
};

struct VatDeclarationRoute {
    static constexpr std::string_view path = "/reports/vat-declaration";
    static constexpr auto checks_rights = crud::List;
};

}  // namespace

db::Result<std::vector<VatCodes>> ComputeVatDeclaration(db::Conn& c, std::string_view year,
                                                        std::string_view month) {
    const std::string pattern =
        std::string(year) + "-" + (month.size() == 1 ? "0" : "") + std::string(month) + "-%";
    auto lines = TRY(db::select<VatCodes>(c));
    SortVatCodes(lines);
    for (auto& line : lines) line.Amount = 0;

    std::unordered_map<int64_t, Tax> taxes;
    for (auto& t : TRY(db::select<Tax>(c))) {
        t.GetTaxRate();
        taxes.emplace(t.ID, std::move(t));
    }

    Lines fed(lines);
    for (const auto& kind : kKinds) {
        for (const auto& row : TRY(readRows(c, kind, pattern))) {
            auto it = taxes.find(row.TaxID);
            if (it == taxes.end()) continue;
            const Tax& tax = it->second;
            if (kind.sale) {
                fed.Feed(tax.VatCodesSale, row.Net);
                fed.Feed(tax.VatCodesSaleTax, row.TaxAmount);
                continue;
            }
            double taxAmount = row.TaxAmount;
            // An expense row's tax is the tax on its net price at the tax's
            // current rate, whatever was stored with it.
            if (kind.tax.empty()) {
                taxAmount = helpers::CalculateTotalsWithDiscount(row.Net, 1, tax.TotalRate, 0).vat;
            }
            fed.Feed(tax.VatCodesPurchase, row.Net);
            fed.Feed(tax.VatCodesPurchaseTax, taxAmount);
        }
    }
    for (size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].Formula.empty()) fed.Evaluate(i);
    fed.Finish();
    return lines;
}

void VatDeclaration(api::Request& req, api::Response& w) {
    crud::Run<VatDeclarationRoute>(req, w, crud::Action::List, [](crud::Call& call) {
        return ComputeVatDeclaration(call.c, call.req.var("year"), call.req.var("month"));
    });
}

}  // namespace tolva::services
