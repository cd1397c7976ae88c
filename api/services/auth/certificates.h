// Company accounts on this machine: the account files (<token>.pem in the
// account folder), listing, choosing, adding by token and removing accounts,
// and the check of the company's online account. Routes under /certificate.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/crypto/certificate.h"
#include "api/http/http.h"

namespace tolva::api {
class Router;
struct RouteContext;
}  // namespace tolva::api

namespace tolva::services {

// One entry of the account list; its JSON keys are the field names.
struct CertData {
    std::string Name;
    std::string Country;
    std::string Plan;  // business type
    std::string Token;
    std::string Email;
    std::string Pin;  // always empty: the PIN never leaves the account file
    std::string FileName;
};

// The body of an addition; only `token` is used.
struct CertUpdate {
    std::string Token;
    std::string UserName;
    std::string UserPassword;
    std::string UserPasswordRepeat;
    int64_t InitialSyncRequired = 0;
};

// The body of the online account check.
struct ServerAccount {
    std::string Token;
    std::string KolpEmail;
    std::string KolpPassword;
};

// --- the current account (the current application's) ---------------------------
std::string CurrentCertificateFile();
// Changes whenever the chosen file does (read without the lock), and no two
// choices of the process ever share a value: a look at the file made under
// one generation is of the file chosen now while the generation holds.
uint64_t CurrentCertificateGeneration();
std::string CurrentAccountCountry();
std::string CurrentBusinessType();
void SetCurrentCertificateFile(const std::string& file);
void SetCurrentAccount(const std::string& country, const std::string& business_type);

// An account file name is <token>.pem with a valid account token.
bool IsValidAccountFileName(std::string_view file_name);

// The account folder: ACCOUNT_LOCATION of the base folder's .env (a prefix,
// ending with a separator) when the file loads and the key is set, else the
// base folder.
std::expected<std::string, std::string> GetCertPath();

// Reads and parses <account folder><file name>: the file system's error, or
// the parser's ("Failed to parse certificate PEM", "Failed to parse
// certificate: ..."). A name that is no account file name names no file.
std::expected<helpers::AccountCertValues, std::string> VerifyUserCertificate(const std::string& file_name);

// Stops the scheduler's jobs, lets go of the open database (it closes when
// the last request holding it ends), then reads every
// *.pem of the account folder in byte order of the names; unreadable and
// damaged files are logged and skipped.
std::expected<std::vector<CertData>, std::string> getCertificatesList();

// Handlers.
void GetCertificate(api::Request& req, api::Response& res);            // POST /certificate/update
void VerifyServerAccount(api::Request& req, api::Response& res);       // POST /certificate/verifyaccount
void GetAvailableCertificates(api::Request& req, api::Response& res);  // GET /certificate/list
void ValidateCertificate(api::Request& req, api::Response& res);       // GET /certificate/validate
void RemoveCertificate(api::Request& req, api::Response& res);         // GET /certificate/remove?token=

// Runs, when set, in every account addition right after the new database
// file was created and migrated (tests stop an addition there). Empty: none.
void SetAccountAdditionProbe(std::function<void()> probe);

// Route-table slots 2 to 6.
void RegisterCertificateUpdate(api::Router& r, const api::RouteContext&);
void RegisterCertificateVerifyAccount(api::Router& r, const api::RouteContext&);
void RegisterCertificateList(api::Router& r, const api::RouteContext&);
void RegisterCertificateValidate(api::Router& r, const api::RouteContext&);
void RegisterCertificateRemove(api::Router& r, const api::RouteContext&);

}  // namespace tolva::services
