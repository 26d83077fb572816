#include "ui/savedmeteropener.h"

#include <QMessageBox>

SavedMeterOpener::SavedMeterOpener(QObject *parent) : QObject(parent) {}

void SavedMeterOpener::Start(const QList<PortSetting> &ports, const QList<NetSetting> &nets)
{
    OpenSavedMeters(ports, nets, this, [this](const QStringList &failed) { Finish(failed); });
}

void SavedMeterOpener::Finish(const QStringList &failed)
{
    if (!failed.isEmpty())
        QMessageBox::warning(nullptr, tr("警告"),
                             tr("以下电能表未能打开：") + QLatin1Char('\n') + failed.join(QLatin1Char('\n')));
    emit Finished(failed);
    deleteLater();
}
