// Access rights: a rights text maps entity names to letter pairs (action,
// owner flag), e.g. {"Accounts":"VXAXEO"}. An empty text allows everything.
//
// Each request checks the rights of the user named by its own token: the
// token middleware loads that user and stores an Access under kContextKey;
// handlers take their copy with ForRequest(req) and ask for a letter on the
// entity of a route, whose key comes from the route table (entities.h):
//
//   auto acc = access::ForRequest(req);
//   if (auto e = acc.HasRight("/accounts", "A"); !e) return result.SetError(w, e.error());
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace tolva::api {
struct Request;
}

namespace tolva::access {

inline constexpr const char* kContextKey = "user-access";

class Access {
  public:
    void SetUser(int64_t id) { currentUserID_ = id; }
    void SetAccess(std::string rights) { accessRights_ = std::move(rights); }
    void SetCreator(int64_t id) { entityCreatorID_ = id; }
    int64_t GetUser() const { return currentUserID_; }
    const std::string& GetAccess() const { return accessRights_; }

    // No error when the action letter is allowed on the entity of the route
    // `path` (its key in the access map), else the message the handler
    // answers. The creator id is cleared by every check.
    std::expected<void, std::string> HasRight(std::string_view path, std::string_view action);

    static bool isValidAction(std::string_view action);

  private:
    int64_t entityCreatorID_ = 0;
    int64_t currentUserID_ = 0;
    std::string accessRights_;
};

// The request's own copy of its user's access object (empty rights when no
// user was loaded, i.e. on exempt paths).
Access ForRequest(const api::Request& req);

// Entity name -> label shown by the rights editor.
std::map<std::string, std::string> GetAccessMap();

}  // namespace tolva::access
