#pragma once

// The maker shown in the about box. A distributor changes these three lines.
namespace MakerInfo {
constexpr const char *kName = "Ormika";
constexpr const char *kTelephone = "+86 000 0000 0000";
constexpr const char *kAddress = "\u2014";
} // namespace MakerInfo
