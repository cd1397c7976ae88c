// The result of a country calculator for one employee (`PayrollData`). The
// driver copies the shared figures into the payroll line's columns and keeps
// the whole record as JSON in the line, so that the figures without a column
// of their own (the Estonian insurances, pension and social tax) travel with
// it. In JSON a key is left out when its value is 0.
#pragma once

#include <string>

#include "api/db/record.h"

namespace tolva::payroll {

struct PayrollData {
    double GrossPay = 0;
    double Compensation = 0;  // Philippine calculator: de minimis included
    double WithHoldingTax = 0;
    double TaxableIncome = 0;
    double NetPay = 0;
    double AbsentHours = 0;
    double TardyHours = 0;
    double AbsentSum = 0;
    double TardySum = 0;
    double AbsentTardyTotal = 0;
    double VLeaveTotal = 0;
    double SLeaveTotal = 0;
    double MLeaveTotal = 0;
    double PLeaveTotal = 0;
    double PaidAbsentTotal = 0;
    double SSSEC = 0;
    double SSSEE = 0;
    double SSSER = 0;
    double SSSEEMPF = 0;
    double SSSERMPF = 0;
    double PhilHealthEE = 0;
    double PhilHealthER = 0;
    double PagIbigEE = 0;
    double PagIbigER = 0;
    double ERunemploymentInsurance = 0;
    double EEunemploymentInsurance = 0;
    double SocialTax = 0;
    double FundedPension = 0;

    friend bool operator==(const PayrollData&, const PayrollData&) = default;
};

// The JSON text kept in the line ("{}" when every figure is 0).
std::string PayrollDataJson(const PayrollData& d);
// Reads it back; an error when the text is not such an object.
json::DecodeResult DecodePayrollData(std::string_view text, PayrollData& d);

}  // namespace tolva::payroll

template <>
struct tolva::db::Table<tolva::payroll::PayrollData> {
    using D = tolva::payroll::PayrollData;
    static constexpr auto fields =
        db::Fields{field("gross_pay", &D::GrossPay).omitempty(),
                   field("compensation", &D::Compensation).omitempty(),
                   field("withholding_tax", &D::WithHoldingTax).omitempty(),
                   field("taxable_income", &D::TaxableIncome).omitempty(),
                   field("net_pay", &D::NetPay).omitempty(),
                   field("absent_hours", &D::AbsentHours).omitempty(),
                   field("tardy_hours", &D::TardyHours).omitempty(),
                   field("absent_sum", &D::AbsentSum).omitempty(),
                   field("tardy_sum", &D::TardySum).omitempty(),
                   field("absent_tardy_total", &D::AbsentTardyTotal).omitempty(),
                   field("vleave_total", &D::VLeaveTotal).omitempty(),
                   field("sleave_total", &D::SLeaveTotal).omitempty(),
                   field("mleave_total", &D::MLeaveTotal).omitempty(),
                   field("pleave_total", &D::PLeaveTotal).omitempty(),
                   field("paid_absent_total", &D::PaidAbsentTotal).omitempty(),
                   field("sss_ec", &D::SSSEC).omitempty(),
                   field("sss_ee", &D::SSSEE).omitempty(),
                   field("sss_er", &D::SSSER).omitempty(),
                   field("sss_ee_mpf", &D::SSSEEMPF).omitempty(),
                   field("sss_er_mpf", &D::SSSERMPF).omitempty(),
                   field("philhealth_ee", &D::PhilHealthEE).omitempty(),
                   field("philhealth_er", &D::PhilHealthER).omitempty(),
                   field("pagibig_ee", &D::PagIbigEE).omitempty(),
                   field("pagibig_er", &D::PagIbigER).omitempty(),
                   field("unemployment_insurance_er", &D::ERunemploymentInsurance).omitempty(),
                   field("unemployment_insurance_ee", &D::EEunemploymentInsurance).omitempty(),
                   field("socialtax", &D::SocialTax).omitempty(),
                   field("funded_pension", &D::FundedPension).omitempty()};
};
TOLVA_RECORD_EXTERN(tolva::payroll::PayrollData);
