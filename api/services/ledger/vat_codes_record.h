// The lines of the VAT declaration (`VatCodes`, table `vat_codes`): a code
// (the box of the national form), a description and an optional formula over
// other lines. The record is also the service type (routes under /vatcodes,
// vat_codes.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"
#include "api/db/sqlite.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct VatCodes {
    int64_t ID = 0;
    std::string Code;         // unique among live lines, case counting; no blanks
    std::string Description;  // required
    std::string FormulaType;  // "", "if_positive" or "if_negative"
    std::string Formula;      // "" or codes joined by + - * /
    db::SyncFields Sync;
    std::string Order;  // the sort key of Code, computed when lines are read
    double Amount = 0;  // the declaration's amount; 0 elsewhere

    void Handler(api::Router& r);
};

// The sort key of a code: upper case, each letter but W replaced by a dot and
// its place in the alphabet without W (A 1 ... V 22, X 23, Y 24, Z 25), every
// whole number between dots zero-padded to six digits:
// "12" -> "000012", "12A" -> "000012.000001", "A1" and "K" -> ".000011".
std::string VatCodeOrder(std::string_view code);
// Sorts lines by the sort key (computing it), equal keys in their given order.
void SortVatCodes(std::vector<VatCodes>& lines);

// The pieces of a code list that name no live line, in list order with
// repeats: the list is valid when there is none. A list is codes separated by
// commas, blanks ignored; "" is valid, while a trailing or doubled comma
// leaves an empty piece, which names no line. Letter case counts.
db::Result<std::vector<std::string>> IsValidVatCodes(db::Conn& c, std::string_view list);

// A fresh copy of the built-in declaration lines: the 24 Estonian lines for
// exactly "EE", the 52 Philippine lines for any other code.
std::vector<VatCodes> GetDefaultVatCodes(std::string_view country);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::VatCodes> {
    using V = tolva::services::VatCodes;
    static constexpr std::string_view name = "vat_codes";
    static constexpr auto fields = db::Fields{field("id", &V::ID, "integer primary key autoincrement"),
                                              field("code", &V::Code, "varchar(6)"),
                                              field("description", &V::Description, "varchar(200)"),
                                              field("formula_type", &V::FormulaType, "varchar(10)"),
                                              field("formula", &V::Formula, "varchar(30)"),
                                              sync_fields(&V::Sync),
                                              field("amount", &V::Amount).json_only()};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::VatCodes);
