// The company account file: one PEM block holding an X.509 certificate whose
// subject names the company and whose private extensions carry the account's
// values as raw text.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tolva::helpers {

// Object identifiers of the account values.
inline constexpr const char* kOidAccountToken = "1.2.4.5.5.6";
inline constexpr const char* kOidEmail = "1.2.840.113549.1.9.1";
inline constexpr const char* kOidPin = "1.2.4.5.5.6.1";
inline constexpr const char* kOidBusinessType = "1.2.4.5.5.6.3";

struct AccountCertValues {
    std::string name;     // subject common name
    std::string country;  // first country of the subject, "" when none
    std::string token;
    std::string email;
    std::string pin;  // base64 of the encrypted PIN, as stored
    std::string business_type;
};

// Reads the six values. Errors: "Failed to parse certificate PEM" when the
// text holds no PEM block, "Failed to parse certificate: <reason>" when the
// block is not a certificate.
std::expected<AccountCertValues, std::string> ParseAccountCertificate(std::string_view pem);

// Issues account certificates (the account service's side): one signing key
// for the life of the issuer.
class AccountCertIssuer {
  public:
    static std::expected<AccountCertIssuer, std::string> Create(std::string issuer_name);
    AccountCertIssuer(AccountCertIssuer&&) noexcept;
    AccountCertIssuer& operator=(AccountCertIssuer&&) noexcept;
    ~AccountCertIssuer();

    // A PEM certificate carrying the values; empty values leave their
    // extension (or the subject's country) out.
    std::expected<std::string, std::string> Issue(const AccountCertValues& v) const;

  private:
    struct Key;
    AccountCertIssuer(std::unique_ptr<Key> key, std::string issuer_name);
    std::unique_ptr<Key> key_;
    std::string issuer_name_;
};

}  // namespace tolva::helpers
