// What the item routes share with the item import.
#pragma once

#include <vector>

#include "api/db/sqlite.h"
#include "api/http/http.h"
#include "api/services/sales/item_record.h"

namespace tolva::helpers {
struct ImportResult;
}
namespace tolva::services::crud {
struct Session;
}

namespace tolva::services::items_detail {

// The field rules of a new or changed item, the first failure answering; it
// fills the item's accounts and clears the inventory account of a product
// or service. The caller has checked the right.
db::Status Rules(db::Conn& c, Item& item);

// POST /items/import: a workbook of items (the right to add them checked).
db::Result<helpers::ImportResult> ImportFile(crud::Session& s);

// Fills the three accounts, the unit and (with `group`) the product group of
// each item, each read once; a reference that cannot be read stays empty.
void LoadReferences(db::Conn& c, std::vector<Item>& items, bool group);

// GET /items, the catalogue's pages, and GET /item, the picker of items and
// fixed assets (item_list.cpp, item_picker.cpp).
void RouteList(api::Router& r);
void RoutePicker(api::Router& r);

}  // namespace tolva::services::items_detail
