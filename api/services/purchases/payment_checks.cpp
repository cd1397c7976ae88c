/*
 * Compares what payments settle, Amount plus the withheld ExtWtAmount rounded to cents, with a
 * document's total. The overpaid and paid-in-full checks use the total's absolute value, so
 * positive payments can settle a negative total. The final-payment check flips the sum's sign
 * instead.
 */
#include "api/services/purchases/payment_checks.h"

#include <cmath>

#include "api/helpers/money.h"

namespace tolva::services {
namespace {

double settled(const std::vector<Payments>& payments) {
    double s = 0;
    for (const auto& p : payments) s += p.Amount + p.ExtWtAmount;
    return helpers::RoundTwoDecimal(s);
}

}  // namespace

std::expected<void, std::string> isDocumentOverpaid(const std::vector<Payments>& payments, double total) {
    double s = settled(payments);
    double t = std::fabs(total);
    if (std::fabs(t - s) < 0.0001 || std::fabs(s) <= t) return {};
    return std::unexpected(std::string("Payments total exceeds document total"));
}

std::expected<void, std::string> isDocumentPaidFully(const std::vector<Payments>& payments, double total) {
    if (std::fabs(std::fabs(total) - settled(payments)) <= 0.0001) return {};
    return std::unexpected(std::string("Document is not paid for in full"));
}

bool isFinalDocumentPayment(const std::vector<Payments>& confirmed, double total, const Payments& payment) {
    auto cents = [](double v) { return std::llround(v * 100); };
    double f = 0;
    for (const auto& p : confirmed) f += p.Amount + p.ExtWtAmount;
    f += payment.Amount + payment.ExtWtAmount;
    f = helpers::RoundTwoDecimal(f);
    // With a total of -50 and payments adding up to 50, the sum becomes -50 and both sides give
    // -5000.
    return cents(total) == cents(total < 0 ? -f : f);
}

}  // namespace tolva::services
