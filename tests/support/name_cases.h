// Names as they are stored and as they are typed again in capitals (or, for
// the N with a combining tilde, in another Unicode form), for the tests that
// a name typed either way finds the one record.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::test {

struct NameCase {
    std::string stored, typed;
};

inline const std::vector<NameCase>& NameCases() {
    static const std::vector<NameCase> cases = {
        {"Parañaque Sucat", "PARAÑAQUE SUCAT"},      // Ñ / ñ
        {"Põlva Tööstuspark", "PÕLVA TÖÖSTUSPARK"},  // Õ / õ, Ö / ö
        {"Pärnu Ärikeskus", "PÄRNU ÄRIKESKUS"},      // Ä / ä
        {"Šiauliai Žalgirio", "ŠIAULIAI ŽALGIRIO"},  // Š / š, Ž / ž
        {"Ílocos Ínterior", "ÍLOCOS ÍNTERIOR"},      // Í / í
        {"Dasmariñas Bodega",
         "DASMARIN\xCC\x83"
         "AS BODEGA"},                                 // N + combining tilde
        {"Großhandel Straße", "GROSSHANDEL STRASSE"},  // ß / SS
    };
    return cases;
}

// The text as a query value: every byte but letters and digits as %XX.
inline std::string QueryValue(std::string_view text) {
    std::string out;
    for (unsigned char ch : text) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            out += static_cast<char>(ch);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

}  // namespace tolva::test
