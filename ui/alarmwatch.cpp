#include "ui/alarmwatch.h"

#include "data/realtimedatamgr.h"
#include "ui/warningdialog.h"

AlarmWatch::AlarmWatch() : m_warningDialog(std::make_unique<WarningDialog>()) {}

AlarmWatch::~AlarmWatch() = default;

QString AlarmWatch::AlarmText(const QMap<QString, AlarmFlags> &alarms)
{
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        const AlarmFlags &f = it.value();
        // The alarm messages are fixed texts, never translated.
        const char *message = f.overVoltage       ? "过压"
                              : f.overCurrent     ? "过流"
                              : f.overPower       ? "超过功率报警设定值"
                              : f.overEnergy      ? "超过电能报警设定值"
                              : f.overTemperature ? "超过温度报警设定值"
                              : f.overWorkTime    ? "超过延时设定值"
                                                  : nullptr;
        if (message)
            return QStringLiteral("电能表:%1 %2").arg(it.key(), QString::fromUtf8(message));
    }
    return QString();
}

void AlarmWatch::CheckAlarms()
{
    QMap<QString, AlarmFlags> alarms;
    RealtimeDataMgr::GetInstance()->GetAlarmFlags(alarms);
    // While the pop-up is open it keeps what it shows; the user closes it.
    if (m_warningDialog->isVisible())
        return;
    const QString text = AlarmText(alarms);
    if (text.isEmpty())
        return;
    m_warningDialog->SetWarningText(text);
    m_warningDialog->show();
}
