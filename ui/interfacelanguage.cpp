#include "ui/interfacelanguage.h"

#include <QCoreApplication>
#include <QLocale>

bool InterfaceLanguage::Install(bool english)
{
    QCoreApplication::removeTranslator(&m_program);
    QCoreApplication::removeTranslator(&m_toolkit);
    const bool loaded =
        m_program.load(english ? QStringLiteral(":/lang/res/tr_en.qm") : QStringLiteral(":/lang/res/tr_zh.qm"));
    if (loaded)
        QCoreApplication::installTranslator(&m_program);
    // The toolkit's sources are English already.
    if (!english && m_toolkit.load(QStringLiteral(":/lang/res/qtbase_zh_CN.qm")))
        QCoreApplication::installTranslator(&m_toolkit);
    // Calendars and date boxes name days and months in the same language.
    QLocale::setDefault(english ? QLocale(QLocale::English, QLocale::UnitedStates)
                                : QLocale(QLocale::Chinese, QLocale::China));
    return loaded;
}
