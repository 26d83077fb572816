#include "ui/meterlabel.h"

#include "serial/serialportmgr.h"

#include <QCoreApplication>

QString MeterLabel(const QString &meterName)
{
    const QString alias = SerialPortMgr::GetInstance()->GetMeterAliases().value(meterName);
    if (alias.isEmpty() || alias == meterName)
        return meterName;
    return QCoreApplication::translate("MeterLabel", "%1（%2）").arg(alias, meterName);
}
