#include "ui/settingportdialog.h"

#include "base/configmgr.h"
#include "data/realtimedatamgr.h"
#include "serial/serialportmgr.h"
#include "ui_settingportdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>

#include <algorithm>

namespace {

// A baud rate box's text as a base-10 integer; false when empty or not a number.
bool BaudRateOf(const QString &text, int &baudRate)
{
    bool ok = false;
    baudRate = text.toInt(&ok, 10);
    return !text.isEmpty() && ok;
}

} // namespace

SettingPortDialog::SettingPortDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::SettingPortDialog)
{
    m_ui->setupUi(this);
    // The network tab is a form without function; only the serial port tab is shown.
    m_ui->tabWidget->removeTab(1);

    m_openButtons = {m_ui->openSP1Button, m_ui->openSP2Button, m_ui->openSP3Button,
                     m_ui->openSP4Button, m_ui->openSP5Button, m_ui->openSP6Button};
    m_deleteButtons = {m_ui->deleteSP1Button, m_ui->deleteSP2Button, m_ui->deleteSP3Button,
                       m_ui->deleteSP4Button, m_ui->deleteSP5Button, m_ui->deleteSP6Button};
    using Slot = void (SettingPortDialog::*)(bool);
    const std::array<Slot, kRows> openSlots{
        &SettingPortDialog::OnClickAtOpenSP1Button, &SettingPortDialog::OnClickAtOpenSP2Button,
        &SettingPortDialog::OnClickAtOpenSP3Button, &SettingPortDialog::OnClickAtOpenSP4Button,
        &SettingPortDialog::OnClickAtOpenSP5Button, &SettingPortDialog::OnClickAtOpenSP6Button};
    const std::array<Slot, kRows> deleteSlots{
        &SettingPortDialog::OnClickAtDeleteSP1Button, &SettingPortDialog::OnClickAtDeleteSP2Button,
        &SettingPortDialog::OnClickAtDeleteSP3Button, &SettingPortDialog::OnClickAtDeleteSP4Button,
        &SettingPortDialog::OnClickAtDeleteSP5Button, &SettingPortDialog::OnClickAtDeleteSP6Button};
    for (int i = 0; i < kRows; ++i) {
        connect(m_openButtons[i], &QPushButton::clicked, this, openSlots[i]);
        connect(m_deleteButtons[i], &QPushButton::clicked, this, deleteSlots[i]);
    }

    portCombos = {m_ui->sp1ComboBox, m_ui->sp2ComboBox, m_ui->sp3ComboBox,
                  m_ui->sp4ComboBox, m_ui->sp5ComboBox, m_ui->sp6ComboBox};
    baudCombos = {m_ui->rate1ComboBox, m_ui->rate2ComboBox, m_ui->rate3ComboBox,
                  m_ui->rate4ComboBox, m_ui->rate5ComboBox, m_ui->rate6ComboBox};
    aliasEdits = {m_ui->sp1AliasNameEdit, m_ui->sp2AliasNameEdit, m_ui->sp3AliasNameEdit,
                  m_ui->sp4AliasNameEdit, m_ui->sp5AliasNameEdit, m_ui->sp6AliasNameEdit};
    LoadRows();
}

SettingPortDialog::~SettingPortDialog()
{
    // Opens still under way finish in the registry; their boxes go with this dialog.
    for (int k = 0; k < m_opening.size(); ++k)
        QApplication::restoreOverrideCursor();
    delete m_ui;
}

SettingPortDialog::PortLister &SettingPortDialog::Lister()
{
    static PortLister lister;
    return lister;
}

void SettingPortDialog::SetPortLister(PortLister lister)
{
    Lister() = std::move(lister);
}

void SettingPortDialog::closeEvent(QCloseEvent *event)
{
    StoreRows();
    QDialog::closeEvent(event);
}

void SettingPortDialog::FillPortCombos()
{
    const PortLister &lister = Lister();
    QStringList names = lister ? lister() : SerialPortMgr::GetAvailablePorts();
    names.prepend(QString());
    for (QComboBox *box : portCombos) {
        box->clear();
        box->addItems(names);
    }
}

void SettingPortDialog::LoadRows()
{
    FillPortCombos();
    for (int i = 0; i < kRows; ++i) {
        portCombos[i]->setCurrentIndex(0);
        baudCombos[i]->setCurrentIndex(0);
        aliasEdits[i]->clear();
    }
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (!values)
        return;
    const int count = std::min(kRows, static_cast<int>(values->ports.size()));
    for (int i = 0; i < count; ++i) {
        const PortSetting &entry = values->ports.at(i);
        const int port = portCombos[i]->findText(entry.portName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        const int baud = baudCombos[i]->findText(QString::number(entry.baudRate), Qt::MatchExactly);
        portCombos[i]->setCurrentIndex(port < 0 ? 0 : port);
        baudCombos[i]->setCurrentIndex(baud < 0 ? 0 : baud);
        aliasEdits[i]->setText(entry.alias);
    }
}

void SettingPortDialog::StoreRows()
{
    ConfigMgr *config = ConfigMgr::GetInstance();
    ConfigValues *values = config->GetValues();
    if (!values)
        return;
    values->ports.clear();
    for (int i = 0; i < kRows; ++i) {
        const QString port = portCombos[i]->currentText();
        const QString alias = aliasEdits[i]->text();
        int baudRate = 0;
        if (!port.isEmpty() && !alias.isEmpty() && BaudRateOf(baudCombos[i]->currentText(), baudRate))
            values->ports.append(PortSetting{port, baudRate, alias});
    }
    config->SaveAll();
}

void SettingPortDialog::OpenRow(int n)
{
    const int i = n - 1;
    SerialPortMgr *mgr = SerialPortMgr::GetInstance();
    const QString port = portCombos[i]->currentText();
    // A port on its way to open from another row counts as open.
    if (mgr->HasPort(port) || m_opening.contains(port)) {
        QMessageBox::information(nullptr, tr("提示"), tr("串口%1已经打开，请先删除此串口").arg(port));
        return;
    }
    if (port.isEmpty()) {
        QMessageBox::information(nullptr, tr("错误"), tr("串口为空"));
        return;
    }
    int baudRate = 0;
    if (!BaudRateOf(baudCombos[i]->currentText(), baudRate)) {
        QMessageBox::information(nullptr, tr("错误"), tr("波特率出错"));
        return;
    }
    SetRowOpening(i, port, true);
    const auto done = [this, i, port](bool opened, const QString &error) {
        SetRowOpening(i, port, false);
        QString text = opened ? tr("打开串口%1成功").arg(port) : tr("打开串口%1失败").arg(port);
        // The system's reason tells a busy port from a missing one or a denied one.
        if (!opened && !error.isEmpty())
            text += QLatin1Char('\n') + error;
        QMessageBox::information(nullptr, tr("警告"), text);
    };
    mgr->OpenPortAsync(port, aliasEdits[i]->text(), baudRate, this, done);
}

void SettingPortDialog::SetRowOpening(int i, const QString &port, bool opening)
{
    m_openButtons[i]->setEnabled(!opening);
    m_deleteButtons[i]->setEnabled(!opening);
    if (opening) {
        m_opening.insert(port);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_opening.remove(port)) {
        QApplication::restoreOverrideCursor();
    }
}

void SettingPortDialog::DeleteRow(int n)
{
    const int i = n - 1;
    const QString port = portCombos[i]->currentText();
    if (port.isEmpty()) {
        QMessageBox::information(nullptr, tr("错误"), tr("串口为空"));
        return;
    }
    if (QMessageBox::warning(nullptr, tr("提示"), tr("确定要删除此串口吗?"), QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok)
        return;
    RealtimeDataMgr *store = RealtimeDataMgr::GetInstance();
    for (const char *suffix : {"_V", "_I", "_P", "_E"})
        store->RemoveSeries(port + QLatin1String(suffix));
    if (!SerialPortMgr::GetInstance()->ClosePort(port)) {
        QMessageBox::information(nullptr, tr("警告"), tr("删除串口%1失败").arg(port));
        return;
    }
    // Opened again later, the port starts without the old meter's state.
    store->RemoveMeterStatus(port);
    portCombos[i]->clear();
    StoreRows();
    LoadRows();
    QMessageBox::information(nullptr, tr("警告"), tr("删除串口%1成功").arg(port));
}

void SettingPortDialog::OnClickAtOpenSP1Button(bool)
{
    OpenRow(1);
}

void SettingPortDialog::OnClickAtOpenSP2Button(bool)
{
    OpenRow(2);
}

void SettingPortDialog::OnClickAtOpenSP3Button(bool)
{
    OpenRow(3);
}

void SettingPortDialog::OnClickAtOpenSP4Button(bool)
{
    OpenRow(4);
}

void SettingPortDialog::OnClickAtOpenSP5Button(bool)
{
    OpenRow(5);
}

void SettingPortDialog::OnClickAtOpenSP6Button(bool)
{
    OpenRow(6);
}

void SettingPortDialog::OnClickAtDeleteSP1Button(bool)
{
    DeleteRow(1);
}

void SettingPortDialog::OnClickAtDeleteSP2Button(bool)
{
    DeleteRow(2);
}

void SettingPortDialog::OnClickAtDeleteSP3Button(bool)
{
    DeleteRow(3);
}

void SettingPortDialog::OnClickAtDeleteSP4Button(bool)
{
    DeleteRow(4);
}

void SettingPortDialog::OnClickAtDeleteSP5Button(bool)
{
    DeleteRow(5);
}

void SettingPortDialog::OnClickAtDeleteSP6Button(bool)
{
    DeleteRow(6);
}
