#include "talvane/signature.hpp"

namespace talvane {

std::string_view status_name(SignatureStatus status) noexcept {
  switch (status) {
#define TALVANE_SIGNATURE_STATUS_NAME(member, name) \
  case SignatureStatus::member:                     \
    return name;
    TALVANE_SIGNATURE_STATUSES(TALVANE_SIGNATURE_STATUS_NAME)
#undef TALVANE_SIGNATURE_STATUS_NAME
  }
  return "unreadable";
}

}  // namespace talvane
