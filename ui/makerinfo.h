#pragma once

#include <QtGlobal>

// The maker shown in the about box. A distributor changes these three lines
// (and their entries in the catalogues, context "AboutDialog").
namespace MakerInfo {
constexpr const char *kName = QT_TRANSLATE_NOOP("AboutDialog", "Ormika");
constexpr const char *kTelephone = QT_TRANSLATE_NOOP("AboutDialog", "+86 000 0000 0000");
constexpr const char *kAddress = QT_TRANSLATE_NOOP("AboutDialog", "\u2014");
} // namespace MakerInfo
