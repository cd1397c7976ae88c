// The employee's attendance token: a JSON web token (HS256) naming the
// company account, the employee's id on the synchronisation server and the
// company's attendance locations. The attendance app reads the claims and
// checks the signature with the same installation key (settings `qr_key`).
// The claims hold nothing that changes between reads, so two reads of
// unchanged data give the same token.
#include <cstdio>
#include "api/helpers/nlohmann_json.h"

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/crypto/jwt.h"
#include "api/helpers/settings.h"
#include "api/services/core/company_record.h"
#include "api/services/staff/staff_internal.h"

namespace tolva::services::staff_detail {
namespace {

std::string six_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// The locations an attendance can be taken at: with both coordinates above
// 0, or with a Wi-Fi name; in name order.
db::Result<std::string> locations_text(db::Conn& c) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& l : TRY(Location::GetLocations(c))) {
        if (!((l.Lat > 0 && l.Lng > 0) || !l.SSID.empty())) continue;
        list.push_back(
            {{"name", l.Name}, {"lat", six_decimals(l.Lat)}, {"lng", six_decimals(l.Lng)}, {"ssid", l.SSID}});
    }
    return list.dump();
}

}  // namespace

db::Result<std::string> QRToken(db::Conn& c, const std::string& account, const Staff& s) {
    if (s.Sync.ServerID == 0) return std::string();
    nlohmann::json claims = {{"account", account},
                             {"employeeID", s.Sync.ServerID},
                             {"workhours", s.WorkhoursInDay},
                             {"name", s.FirstName + " " + s.LastName},
                             {"company", ""}};
    auto company = TRY(db::first<Company>(c));
    if (company && company->ID > 0) {
        claims["company"] = company->Name;
        claims["country"] = company->Country;
        claims["locations"] = TRY(locations_text(c));
    }
    auto token = helpers::SignHS256(claims, helpers::SettingsSnapshot()->qr_key);
    return token ? *token : std::string();
}

}  // namespace tolva::services::staff_detail
