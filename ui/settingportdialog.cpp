#include "ui/settingportdialog.h"

#include "base/configmgr.h"
#include "data/realtimedatamgr.h"
#include "profiles/meterprofile.h"
#include "serial/serialportmgr.h"
#include "ui/linestatecolumn.h"
#include "ui/savedmeteropener.h"
#include "ui/scandialog.h"
#include "ui_settingportdialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSerialPortInfo>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// A baud rate box's text as a base-10 integer; false when empty or not a number.
bool BaudRateOf(const QString &text, int &baudRate)
{
    bool ok = false;
    baudRate = text.toInt(&ok, 10);
    return !text.isEmpty() && ok;
}

// A TCP port box's text as a port number; false when it is not one.
bool TcpPortOf(const QString &text, int &port)
{
    bool ok = false;
    port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535;
}

// Adds the item unless the box has it; the description, where known, shows as its tooltip.
void AddPortItem(QComboBox *box, const QString &name, const QString &description)
{
    if (box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    box->addItem(name);
    if (!description.isEmpty())
        box->setItemData(box->count() - 1, description, Qt::ToolTipRole);
}

// What a window's frame and the desktop's panels may take of the screen.
constexpr int kWindowFrameAllowance = 32;

// The widest host and TCP port of a gateway that its fields show whole.
const char kWidestHost[] = "255.255.255.255";
const char kWidestTcpPort[] = "65535";

// The width a line edit has for its text, in its style, at its width now.
int TextRoomOf(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps two pixels free at each side of its text.
    return contents.width() - margins.left() - margins.right() - 4;
}

// The field never narrower than it must be to show text whole.
void MakeRoomFor(QLineEdit *edit, const QString &text)
{
    edit->ensurePolished();
    const int frame = edit->width() - TextRoomOf(edit);
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(text) + frame);
}

// A line edit's whole text as its tooltip while the field cuts it.
class WholeTextTip : public QObject {
public:
    explicit WholeTextTip(QLineEdit *edit) : QObject(edit), m_edit(edit)
    {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this] { Update(); });
        Update();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange ||
            event->type() == QEvent::StyleChange)
            Update();
        return QObject::eventFilter(watched, event);
    }

private:
    void Update()
    {
        const QString text = m_edit->text();
        m_edit->setToolTip(m_edit->fontMetrics().horizontalAdvance(text) > TextRoomOf(m_edit) ? text : QString());
    }

    QLineEdit *m_edit;
};

// A gateway's host and TCP port fields wide enough for an IPv4 address and
// any port; a longer host name shows whole as the host field's tooltip.
void FitGatewayFields(QLineEdit *host, QLineEdit *tcpPort)
{
    MakeRoomFor(host, QLatin1String(kWidestHost));
    // No port is longer: the rest of the width is better spent on hosts and aliases.
    MakeRoomFor(tcpPort, QLatin1String(kWidestTcpPort));
    tcpPort->setMaximumWidth(tcpPort->minimumWidth());
    new WholeTextTip(host);
}

// Where the profile boxes go: after the address, in both grids.
constexpr int kProfileColumn = 4;
constexpr int kNetProfileColumn = 5;

// Moves every item of the grid at or right of column one column on.
void OpenColumn(QGridLayout *grid, int column)
{
    struct Placed {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> moved;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed placed{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &placed.row, &placed.column, &placed.rowSpan, &placed.columnSpan);
        if (placed.column < column)
            continue;
        placed.item = grid->takeAt(i);
        moved.push_back(placed);
    }
    for (const Placed &placed : moved)
        grid->addItem(placed.item, placed.row, placed.column + 1, placed.rowSpan, placed.columnSpan);
}

// The column of the grid the widget is in takes the grid's spare width.
void StretchColumnOf(QGridLayout *grid, QWidget *widget)
{
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    const int at = grid->indexOf(widget);
    if (at < 0)
        return;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    grid->setColumnStretch(column, 1);
}

// The grid, out of its tab's layout, in a scroll area at its place there.
QScrollArea *ScrollingGrid(QVBoxLayout *tabLayout, QGridLayout *grid)
{
    const int at = tabLayout->indexOf(grid);
    tabLayout->removeItem(grid);
    grid->setParent(nullptr);
    auto *rows = new QWidget;
    rows->setLayout(grid);
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(rows);
    // The form's six rows show whole, as without the scroll area; rows
    // beyond them scroll, and columns only where the screen is too small.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMinimumSize(rows->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width(),
                         rows->sizeHint().height());
    tabLayout->insertWidget(at, area, 1);
    return area;
}

QComboBox *CopyOfCombo(const QComboBox *form)
{
    auto *box = new QComboBox;
    box->setEditable(form->isEditable());
    for (int i = 0; i < form->count(); ++i) {
        box->addItem(form->itemText(i), form->itemData(i));
        box->setItemData(i, form->itemData(i, Qt::ToolTipRole), Qt::ToolTipRole);
    }
    return box;
}

QSpinBox *CopyOfSpinBox(const QSpinBox *form)
{
    auto *box = new QSpinBox;
    box->setRange(form->minimum(), form->maximum());
    box->setValue(kDefaultMeterAddress);
    return box;
}

// The row's cells from column 1 on, each named by its pattern and the row.
void PlaceRow(QGridLayout *grid, int row, const QList<QPair<QWidget *, const char *>> &cells)
{
    for (int column = 0; column < cells.size(); ++column) {
        QWidget *cell = cells.at(column).first;
        cell->setObjectName(QString::fromLatin1(cells.at(column).second).arg(row));
        grid->addWidget(cell, row, column + 1);
    }
}

} // namespace

SettingPortDialog::SettingPortDialog(QWidget *parent) : QDialog(parent), m_ui(new Ui::SettingPortDialog)
{
    m_ui->setupUi(this);
    // Every network row has its own buttons.
    m_ui->openNetButton->hide();
    m_ui->deleteNetButton->hide();
    m_openAtStart = m_ui->openAtStartCheckBox;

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
    m_addressBoxes = {m_ui->addr1SpinBox, m_ui->addr2SpinBox, m_ui->addr3SpinBox,
                      m_ui->addr4SpinBox, m_ui->addr5SpinBox, m_ui->addr6SpinBox};
    m_hostEdits = {m_ui->net1HostEdit, m_ui->net2HostEdit, m_ui->net3HostEdit,
                   m_ui->net4HostEdit, m_ui->net5HostEdit, m_ui->net6HostEdit};
    m_tcpPortEdits = {m_ui->net1TcpPortEdit, m_ui->net2TcpPortEdit, m_ui->net3TcpPortEdit,
                      m_ui->net4TcpPortEdit, m_ui->net5TcpPortEdit, m_ui->net6TcpPortEdit};
    m_framingCombos = {m_ui->net1FramingComboBox, m_ui->net2FramingComboBox, m_ui->net3FramingComboBox,
                       m_ui->net4FramingComboBox, m_ui->net5FramingComboBox, m_ui->net6FramingComboBox};
    m_netAddressBoxes = {m_ui->net1AddrSpinBox, m_ui->net2AddrSpinBox, m_ui->net3AddrSpinBox,
                         m_ui->net4AddrSpinBox, m_ui->net5AddrSpinBox, m_ui->net6AddrSpinBox};
    m_netAliasEdits = {m_ui->net1AliasEdit, m_ui->net2AliasEdit, m_ui->net3AliasEdit,
                       m_ui->net4AliasEdit, m_ui->net5AliasEdit, m_ui->net6AliasEdit};
    m_netOpenButtons = {m_ui->openNet1Button, m_ui->openNet2Button, m_ui->openNet3Button,
                        m_ui->openNet4Button, m_ui->openNet5Button, m_ui->openNet6Button};
    m_netDeleteButtons = {m_ui->deleteNet1Button, m_ui->deleteNet2Button, m_ui->deleteNet3Button,
                          m_ui->deleteNet4Button, m_ui->deleteNet5Button, m_ui->deleteNet6Button};
    for (int i = 0; i < kRows; ++i) {
        connect(m_netOpenButtons[i], &QPushButton::clicked, this, [this, i] { OpenNetRow(i); });
        connect(m_netDeleteButtons[i], &QPushButton::clicked, this, [this, i] { DeleteNetRow(i); });
        FitGatewayFields(m_hostEdits[i], m_tcpPortEdits[i]);
    }
    BuildRowExtras();
    LoadRows();
    m_scanColumn = m_ui->gridLayout->columnCount();
    m_netScanColumn = m_ui->netGridLayout->columnCount();
    for (int i = 0; i < RowCount(); ++i)
        AddScanButton(false, i);
    for (int i = 0; i < NetRowCount(); ++i)
        AddScanButton(true, i);
    // Every row has its state, the stored rows beyond six too; AddRow and AddNetRow give later rows theirs.
    m_lineStates = new LineStateColumn(m_ui->gridLayout, tr("状态"), QStringLiteral("lineStateSP%1"), RowCount(),
                                       [this](int i) {
        const QString port = portCombos[i]->currentText().trimmed();
        return port.isEmpty() ? QString() : SerialEndpoint(port, 0, m_addressBoxes[i]->value()).MeterName();
    }, this);
    m_netLineStates = new LineStateColumn(m_ui->netGridLayout, tr("状态"), QStringLiteral("lineStateNet%1"),
                                          NetRowCount(), [this](int i) {
        const NetSetting row = NetRowAt(i);
        return row.host.trimmed().isEmpty() ? QString() : EndpointOf(row).MeterName();
    }, this);
    FitRowsToScreen();
}

void SettingPortDialog::FitRowsToScreen()
{
    // The areas were sized before the last columns came.
    for (QScrollArea *area : {m_rowsArea, m_netRowsArea})
        area->setMinimumWidth(area->widget()->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width());
    // Every column in view where the screen has room; on a small one the
    // rows scroll sideways and the dialog stays on the screen.
    const int room = screen()->availableGeometry().width() - kWindowFrameAllowance;
    const int over = minimumSizeHint().width() - room;
    if (over <= 0)
        return;
    // The widest grid sets the dialog's width; a narrower one may still fit.
    const int widest = std::max(m_rowsArea->minimumWidth(), m_netRowsArea->minimumWidth());
    const int cap = std::max(0, widest - over);
    for (QScrollArea *area : {m_rowsArea, m_netRowsArea}) {
        if (area->minimumWidth() <= cap)
            continue;
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        area->setMinimumSize(cap, area->minimumHeight() + area->horizontalScrollBar()->sizeHint().height());
        // Sizes measured above are cached on the way up to the dialog.
        area->parentWidget()->updateGeometry();
    }
    m_ui->tabWidget->updateGeometry();
}

void SettingPortDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_sizedToRows)
        return;
    m_sizedToRows = true;
    // It opens as wide as the rows' fields prefer, where the screen has room.
    int areas = 0;
    int preferred = 0;
    for (QScrollArea *area : {m_rowsArea, m_netRowsArea}) {
        areas = std::max(areas, area->minimumWidth());
        preferred = std::max(preferred, area->widget()->sizeHint().width() + area->verticalScrollBar()->sizeHint().width());
    }
    const int room = screen()->availableGeometry().width() - kWindowFrameAllowance;
    const int wanted = std::min(minimumSizeHint().width() - areas + preferred, room);
    if (wanted > width())
        resize(wanted, height());
}

void SettingPortDialog::AddScanButton(bool net, int i)
{
    // Rows made before the columns are placed get theirs with the others.
    if ((net ? m_netScanColumn : m_scanColumn) == 0)
        return;
    auto *button = new QPushButton(tr("扫描"));
    button->setObjectName(QString::fromLatin1(net ? "scanNet%1Button" : "scanSP%1Button").arg(i + 1));
    button->setToolTip(tr("在这条线路上查找电能表"));
    (net ? m_ui->netGridLayout : m_ui->gridLayout)->addWidget(button, i + 1, net ? m_netScanColumn : m_scanColumn);
    connect(button, &QPushButton::clicked, this, [this, net, i] { ScanRow(net, i); });
}

void SettingPortDialog::ScanRow(bool net, int i)
{
    MeterEndpoint line;
    if (net) {
        const NetSetting row = NetRowAt(i);
        if (!CheckHostAndPort(row))
            return;
        line = EndpointOf(row);
    } else {
        line.device = portCombos[i]->currentText().trimmed();
        if (line.device.isEmpty()) {
            QMessageBox::critical(nullptr, tr("错误"), tr("串口为空"));
            return;
        }
    }
    auto *dialog = new ScanDialog(line, [this](const BusScanFinding &finding) { return PlaceFound(finding); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

bool SettingPortDialog::PlaceFound(const BusScanFinding &finding)
{
    const MeterEndpoint &meter = finding.endpoint;
    const bool net = meter.IsTcp();
    const auto isFree = [this, net](int i) {
        return net ? m_hostEdits[i]->text().trimmed().isEmpty() && m_netAliasEdits[i]->text().trimmed().isEmpty()
                   : portCombos[i]->currentText().trimmed().isEmpty() && aliasEdits[i]->text().trimmed().isEmpty();
    };
    const int rows = net ? NetRowCount() : RowCount();
    int row = 0;
    while (row < rows && !isFree(row))
        ++row;
    if (row == rows) {
        if (RowCount() + NetRowCount() >= kMaxMeters)
            return false;
        net ? AddNetRow() : AddRow();
        UpdateAddButtons();
    }
    if (net) {
        m_hostEdits[row]->setText(meter.device);
        m_tcpPortEdits[row]->setText(QString::number(meter.tcpPort));
        m_framingCombos[row]->setCurrentIndex(meter.kind == LineKind::ModbusTcp ? 1 : 0);
        m_netAddressBoxes[row]->setValue(meter.address);
        SetProfile(m_netProfileCombos[row], meter.profile);
        m_netAliasEdits[row]->setFocus();
        return true;
    }
    portCombos[row]->setCurrentText(meter.device);
    const QString baud = QString::number(meter.baudRate);
    if (baudCombos[row]->findText(baud) < 0)
        baudCombos[row]->addItem(baud);
    baudCombos[row]->setCurrentText(baud);
    m_addressBoxes[row]->setValue(meter.address);
    SetProfile(m_profileCombos[row], meter.profile);
    aliasEdits[row]->setFocus();
    return true;
}

void SettingPortDialog::BuildRowExtras()
{
    OpenColumn(m_ui->gridLayout, kProfileColumn);
    OpenColumn(m_ui->netGridLayout, kNetProfileColumn);
    m_ui->gridLayout->addWidget(new QLabel(tr("电表型号")), 0, kProfileColumn);
    m_ui->netGridLayout->addWidget(new QLabel(tr("电表型号")), 0, kNetProfileColumn);
    for (int i = 0; i < kRows; ++i) {
        m_profileCombos.push_back(MakeProfileCombo());
        m_profileCombos.back()->setObjectName(QStringLiteral("profile%1ComboBox").arg(i + 1));
        m_ui->gridLayout->addWidget(m_profileCombos.back(), i + 1, kProfileColumn);
        m_netProfileCombos.push_back(MakeProfileCombo());
        m_netProfileCombos.back()->setObjectName(QStringLiteral("netProfile%1ComboBox").arg(i + 1));
        m_ui->netGridLayout->addWidget(m_netProfileCombos.back(), i + 1, kNetProfileColumn);
    }
    // A wider dialog widens the fields whose texts are long: paths, hosts and aliases.
    StretchColumnOf(m_ui->gridLayout, portCombos.front());
    StretchColumnOf(m_ui->gridLayout, aliasEdits.front());
    StretchColumnOf(m_ui->netGridLayout, m_hostEdits.front());
    StretchColumnOf(m_ui->netGridLayout, m_netAliasEdits.front());
    m_rowsArea = ScrollingGrid(m_ui->verticalLayout_2, m_ui->gridLayout);
    m_netRowsArea = ScrollingGrid(m_ui->verticalLayout, m_ui->netGridLayout);
    m_addRowButton = new QPushButton(tr("添加"));
    m_addRowButton->setObjectName(QStringLiteral("addRowButton"));
    m_addNetRowButton = new QPushButton(tr("添加"));
    m_addNetRowButton->setObjectName(QStringLiteral("addNetRowButton"));
    for (auto [button, tabLayout] : {std::make_pair(m_addRowButton, m_ui->verticalLayout_2),
                                     std::make_pair(m_addNetRowButton, m_ui->verticalLayout)}) {
        auto *line = new QHBoxLayout;
        line->addWidget(button);
        line->addStretch(1);
        tabLayout->insertLayout(1, line);
    }
    connect(m_addRowButton, &QPushButton::clicked, this, [this] {
        AddRow();
        UpdateAddButtons();
    });
    connect(m_addNetRowButton, &QPushButton::clicked, this, [this] {
        AddNetRow();
        UpdateAddButtons();
    });

    // User profile files the program refused, with why.
    const QStringList refusals = ProfileRegistry::GetInstance()->Refusals();
    if (!refusals.isEmpty()) {
        auto *refused = new QLabel(tr("未能载入的电表型号文件：") + QLatin1Char('\n') + refusals.join(QLatin1Char('\n')));
        refused->setWordWrap(true);
        refused->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_ui->verticalLayout_3->insertWidget(1, refused);
    }
}

QComboBox *SettingPortDialog::MakeProfileCombo()
{
    auto *box = new QComboBox;
    for (const MeterProfile &profile : ProfileRegistry::GetInstance()->All()) {
        // The built-in meter's name in the interface's language; the others are makers' model names.
        box->addItem(profile.id == kDefaultProfileId ? tr("默认电表 (default)")
                                                     : QStringLiteral("%1 (%2)").arg(profile.name, profile.id),
                     profile.id);
        box->setItemData(box->count() - 1, profile.source, Qt::ToolTipRole);
    }
    // Kept narrow in the row; the list and the tooltip show the model's whole name.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    SetProfile(box, kDefaultProfile);
    ShowWholeNames(box);
    return box;
}

void SettingPortDialog::SetProfile(QComboBox *box, const QString &id)
{
    int index = box->findData(id);
    if (index < 0) {
        box->addItem(tr("%1 (未知)").arg(id), id);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

QString SettingPortDialog::ProfileOf(const QComboBox *box)
{
    const QString id = box->currentData().toString();
    return id.isEmpty() ? kDefaultProfile : id;
}

void SettingPortDialog::UpdateAddButtons()
{
    const bool room = RowCount() + NetRowCount() < kMaxMeters;
    m_addRowButton->setEnabled(room);
    m_addNetRowButton->setEnabled(room);
}

void SettingPortDialog::AddRow()
{
    const int row = RowCount() + 1;
    QGridLayout *grid = m_ui->gridLayout;
    grid->addWidget(new QLabel(tr("电能表%1").arg(row)), row, 0);
    portCombos.push_back(CopyOfCombo(portCombos.front()));
    portCombos.back()->setCurrentIndex(0);
    baudCombos.push_back(CopyOfCombo(baudCombos.front()));
    m_addressBoxes.push_back(CopyOfSpinBox(m_addressBoxes.front()));
    m_profileCombos.push_back(MakeProfileCombo());
    aliasEdits.push_back(new QLineEdit);
    m_openButtons.push_back(new QPushButton(tr("打开")));
    m_deleteButtons.push_back(new QPushButton(tr("删除")));
    // Named as the form names its rows.
    const QList<QPair<QWidget *, const char *>> cells{
        {portCombos.back(), "sp%1ComboBox"},           {baudCombos.back(), "rate%1ComboBox"},
        {m_addressBoxes.back(), "addr%1SpinBox"},      {m_profileCombos.back(), "profile%1ComboBox"},
        {aliasEdits.back(), "sp%1AliasNameEdit"},      {m_openButtons.back(), "openSP%1Button"},
        {m_deleteButtons.back(), "deleteSP%1Button"}};
    PlaceRow(grid, row, cells);
    connect(m_openButtons.back(), &QPushButton::clicked, this, [this, row] { OpenRow(row); });
    connect(m_deleteButtons.back(), &QPushButton::clicked, this, [this, row] { DeleteRow(row); });
    AddScanButton(false, row - 1);
    if (m_lineStates)
        m_lineStates->AddRow();
}

void SettingPortDialog::AddNetRow()
{
    const int row = NetRowCount() + 1;
    QGridLayout *grid = m_ui->netGridLayout;
    grid->addWidget(new QLabel(tr("网络电能表%1").arg(row)), row, 0);
    m_hostEdits.push_back(new QLineEdit);
    m_tcpPortEdits.push_back(new QLineEdit);
    m_framingCombos.push_back(CopyOfCombo(m_framingCombos.front()));
    m_netAddressBoxes.push_back(CopyOfSpinBox(m_netAddressBoxes.front()));
    m_netProfileCombos.push_back(MakeProfileCombo());
    m_netAliasEdits.push_back(new QLineEdit);
    m_netOpenButtons.push_back(new QPushButton(tr("打开")));
    m_netDeleteButtons.push_back(new QPushButton(tr("删除")));
    const QList<QPair<QWidget *, const char *>> cells{
        {m_hostEdits.back(), "net%1HostEdit"},             {m_tcpPortEdits.back(), "net%1TcpPortEdit"},
        {m_framingCombos.back(), "net%1FramingComboBox"},  {m_netAddressBoxes.back(), "net%1AddrSpinBox"},
        {m_netProfileCombos.back(), "netProfile%1ComboBox"}, {m_netAliasEdits.back(), "net%1AliasEdit"},
        {m_netOpenButtons.back(), "openNet%1Button"},      {m_netDeleteButtons.back(), "deleteNet%1Button"}};
    PlaceRow(grid, row, cells);
    FitGatewayFields(m_hostEdits.back(), m_tcpPortEdits.back());
    const int i = row - 1;
    connect(m_netOpenButtons.back(), &QPushButton::clicked, this, [this, i] { OpenNetRow(i); });
    connect(m_netDeleteButtons.back(), &QPushButton::clicked, this, [this, i] { DeleteNetRow(i); });
    AddScanButton(true, i);
    if (m_netLineStates)
        m_netLineStates->AddRow();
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

QString &SettingPortDialog::ByIdFolder()
{
    static QString folder;
    return folder;
}

void SettingPortDialog::SetByIdFolder(const QString &folder)
{
    ByIdFolder() = folder;
}

void SettingPortDialog::closeEvent(QCloseEvent *event)
{
    StoreRows();
    QDialog::closeEvent(event);
}

void SettingPortDialog::FillPortCombos()
{
    // One enumeration gives the names and, for the stable names that point at a device, its description.
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    QMap<QString, QString> descriptions;
    for (const QSerialPortInfo &info : ports) {
        descriptions.insert(info.portName(), info.description());
        descriptions.insert(info.systemLocation(), info.description());
    }
    const PortLister &lister = Lister();
    QStringList names;
    if (lister) {
        names = lister();
    } else {
        for (const QSerialPortInfo &info : ports)
            names.append(info.portName());
    }
    // A stable name survives replugging and reordering, unlike ttyUSB0.
    QList<QPair<QString, QString>> stable; // path, description of its device
    QString folder = ByIdFolder();
#ifdef Q_OS_LINUX
    if (folder.isEmpty())
        folder = QStringLiteral("/dev/serial/by-id");
#endif
    if (!folder.isEmpty()) {
        const QFileInfoList links = QDir(folder).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &link : links) {
            if (link.isSymLink())
                stable.append({link.absoluteFilePath(), descriptions.value(link.canonicalFilePath())});
        }
    }
    for (QComboBox *box : portCombos) {
        box->clear();
        box->addItem(QString());
        for (const QString &name : names)
            AddPortItem(box, name, descriptions.value(name));
        for (const auto &link : stable)
            AddPortItem(box, link.first, link.second);
        ShowWholeNames(box);
    }
}

// The box's list as wide as its longest name, and the whole name of what it
// holds as its tooltip: /dev/serial/by-id names are longer than any row.
void SettingPortDialog::ShowWholeNames(QComboBox *box)
{
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    box->view()->setMinimumWidth(widest + 4 * box->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    if (box->property("wholeNameTip").toBool())
        return;
    box->setProperty("wholeNameTip", true);
    const auto tip = [box](const QString &text) { box->setToolTip(text); };
    connect(box, &QComboBox::currentTextChanged, box, tip);
    if (box->lineEdit())
        connect(box->lineEdit(), &QLineEdit::textChanged, box, tip);
    tip(box->currentText());
}

void SettingPortDialog::LoadRows()
{
    const ConfigValues *values = ConfigMgr::GetInstance()->GetValues();
    if (values) {
        while (RowCount() < values->ports.size())
            AddRow();
        while (NetRowCount() < values->nets.size())
            AddNetRow();
    }
    UpdateAddButtons();
    FillPortCombos();
    for (int i = 0; i < RowCount(); ++i) {
        portCombos[i]->setCurrentIndex(0);
        portCombos[i]->setEditText(QString());
        baudCombos[i]->setCurrentIndex(0);
        aliasEdits[i]->clear();
        m_addressBoxes[i]->setValue(kDefaultMeterAddress);
        SetProfile(m_profileCombos[i], kDefaultProfile);
    }
    for (int i = 0; i < NetRowCount(); ++i) {
        m_hostEdits[i]->clear();
        m_tcpPortEdits[i]->clear();
        m_framingCombos[i]->setCurrentIndex(0);
        m_netAddressBoxes[i]->setValue(kDefaultMeterAddress);
        SetProfile(m_netProfileCombos[i], kDefaultProfile);
        m_netAliasEdits[i]->clear();
    }
    if (!values)
        return;
    m_openAtStart->setChecked(values->openAtStart == 1);
    const int count = static_cast<int>(values->ports.size());
    for (int i = 0; i < count; ++i) {
        const PortSetting &entry = values->ports.at(i);
        const int port = portCombos[i]->findText(entry.portName, Qt::MatchExactly | Qt::MatchCaseSensitive);
        const int baud = baudCombos[i]->findText(QString::number(entry.baudRate), Qt::MatchExactly);
        // A stored path not present now (adapter unplugged) is still the row's.
        if (port < 0)
            portCombos[i]->setEditText(entry.portName);
        else
            portCombos[i]->setCurrentIndex(port);
        baudCombos[i]->setCurrentIndex(baud < 0 ? 0 : baud);
        aliasEdits[i]->setText(entry.alias);
        m_addressBoxes[i]->setValue(entry.address);
        SetProfile(m_profileCombos[i], entry.profile);
    }
    const int nets = static_cast<int>(values->nets.size());
    for (int i = 0; i < nets; ++i) {
        const NetSetting &entry = values->nets.at(i);
        m_hostEdits[i]->setText(entry.host);
        m_tcpPortEdits[i]->setText(QString::number(entry.tcpPort));
        m_framingCombos[i]->setCurrentIndex(entry.framing == NetSetting::Framing::ModbusTcp ? 1 : 0);
        m_netAddressBoxes[i]->setValue(entry.address);
        SetProfile(m_netProfileCombos[i], entry.profile);
        m_netAliasEdits[i]->setText(entry.alias);
    }
}

void SettingPortDialog::StoreRows()
{
    ConfigMgr *config = ConfigMgr::GetInstance();
    ConfigValues *values = config->GetValues();
    if (!values)
        return;
    values->ports.clear();
    for (int i = 0; i < RowCount(); ++i) {
        const QString port = portCombos[i]->currentText().trimmed();
        const QString alias = aliasEdits[i]->text();
        int baudRate = 0;
        if (!port.isEmpty() && !alias.isEmpty() && BaudRateOf(baudCombos[i]->currentText(), baudRate))
            values->ports.append(
                PortSetting{port, baudRate, alias, m_addressBoxes[i]->value(), ProfileOf(m_profileCombos[i])});
    }
    values->nets.clear();
    for (int i = 0; i < NetRowCount(); ++i) {
        const NetSetting net = NetRowAt(i);
        if (net.IsValid())
            values->nets.append(net);
    }
    values->openAtStart = m_openAtStart->isChecked() ? 1 : 0;
    config->SaveAll();
}

void SettingPortDialog::OpenRow(int n)
{
    const int i = n - 1;
    const QString port = portCombos[i]->currentText().trimmed();
    int baudRate = 0;
    const bool baudOk = BaudRateOf(baudCombos[i]->currentText(), baudRate);
    MeterEndpoint endpoint = SerialEndpoint(port, baudRate, m_addressBoxes[i]->value());
    endpoint.profile = ProfileOf(m_profileCombos[i]);
    const QString name = endpoint.MeterName();
    // A meter on its way to open from another row counts as open.
    if (!port.isEmpty() && (SerialPortMgr::GetInstance()->HasPort(name) || m_opening.contains(name))) {
        QMessageBox::information(nullptr, tr("提示"), tr("串口%1已经打开，请先删除此串口").arg(name));
        return;
    }
    if (port.isEmpty()) {
        QMessageBox::critical(nullptr, tr("错误"), tr("串口为空"));
        return;
    }
    if (!baudOk) {
        QMessageBox::critical(nullptr, tr("错误"), tr("波特率出错"));
        return;
    }
    if (!CheckAliasAndAddress(aliasEdits[i]->text(), m_addressBoxes[i]))
        return;
    OpenEndpoint(endpoint, aliasEdits[i]->text(), m_openButtons[i], m_deleteButtons[i]);
}

NetSetting SettingPortDialog::NetRowAt(int i) const
{
    NetSetting row;
    row.host = m_hostEdits[i]->text().trimmed();
    if (!TcpPortOf(m_tcpPortEdits[i]->text(), row.tcpPort))
        row.tcpPort = 0;
    row.framing = m_framingCombos[i]->currentIndex() == 1 ? NetSetting::Framing::ModbusTcp
                                                            : NetSetting::Framing::RtuOverTcp;
    row.address = m_netAddressBoxes[i]->value();
    row.alias = m_netAliasEdits[i]->text();
    row.profile = ProfileOf(m_netProfileCombos[i]);
    return row;
}

bool SettingPortDialog::CheckHostAndPort(const NetSetting &row)
{
    if (row.host.isEmpty()) {
        QMessageBox::critical(nullptr, tr("错误"), tr("主机地址为空"));
        return false;
    }
    if (row.tcpPort == 0) {
        QMessageBox::critical(nullptr, tr("错误"), tr("端口号必须是1到65535之间的整数。"));
        return false;
    }
    return true;
}

void SettingPortDialog::OpenNetRow(int i)
{
    const NetSetting row = NetRowAt(i);
    if (!CheckHostAndPort(row) || !CheckAliasAndAddress(row.alias, m_netAddressBoxes[i]))
        return;
    const MeterEndpoint endpoint = EndpointOf(row);
    const QString name = endpoint.MeterName();
    if (SerialPortMgr::GetInstance()->HasPort(name) || m_opening.contains(name)) {
        QMessageBox::information(nullptr, tr("提示"), tr("网关%1已经打开，请先删除此网关").arg(name));
        return;
    }
    OpenEndpoint(endpoint, row.alias, m_netOpenButtons[i], m_netDeleteButtons[i]);
}

bool SettingPortDialog::CheckAliasAndAddress(const QString &alias, const QSpinBox *address)
{
    // A half-typed address ("0", "300") is not the box's value yet: refuse it rather than open another meter.
    if (!address->hasAcceptableInput() || !IsMeterAddress(address->value())) {
        QMessageBox::critical(nullptr, tr("错误"), tr("地址必须是1到247之间的整数。"));
        return false;
    }
    // The alias names the meter in the main window's list; without one it cannot be chosen.
    if (alias.trimmed().isEmpty()) {
        QMessageBox::critical(nullptr, tr("错误"), tr("别名为空"));
        return false;
    }
    return true;
}

void SettingPortDialog::OpenEndpoint(const MeterEndpoint &endpoint, const QString &alias, QPushButton *open,
                                     QPushButton *del)
{
    const QString name = endpoint.MeterName();
    SetRowOpening(open, del, name, true);
    // A gateway is named by its host, not as a serial port.
    const bool tcp = endpoint.IsTcp();
    const auto done = [this, open, del, name, tcp](bool opened, const QString &error) {
        SetRowOpening(open, del, name, false);
        RefreshLineStates();
        if (opened) {
            QMessageBox::information(nullptr, tr("提示"),
                                     tcp ? tr("打开网关%1成功").arg(name) : tr("打开串口%1成功").arg(name));
            return;
        }
        QString text = tcp ? tr("打开网关%1失败").arg(name) : tr("打开串口%1失败").arg(name);
        // The system's reason tells a busy port from a missing one or a denied one.
        if (!error.isEmpty())
            text += QLatin1Char('\n') + error;
        QMessageBox::warning(nullptr, tr("警告"), text);
    };
    SerialPortMgr::GetInstance()->OpenMeterAsync(endpoint, alias, this, done);
}

void SettingPortDialog::RefreshLineStates()
{
    m_lineStates->Refresh();
    m_netLineStates->Refresh();
}

void SettingPortDialog::SetRowOpening(QPushButton *open, QPushButton *del, const QString &name, bool opening)
{
    open->setEnabled(!opening);
    del->setEnabled(!opening);
    if (opening) {
        m_opening.insert(name);
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_opening.remove(name)) {
        QApplication::restoreOverrideCursor();
    }
}

void SettingPortDialog::DeleteRow(int n)
{
    const int i = n - 1;
    const QString port = portCombos[i]->currentText().trimmed();
    if (port.isEmpty()) {
        QMessageBox::critical(nullptr, tr("错误"), tr("串口为空"));
        return;
    }
    DeleteMeter(SerialEndpoint(port, 0, m_addressBoxes[i]->value()).MeterName(), portCombos[i], nullptr);
}

void SettingPortDialog::DeleteNetRow(int i)
{
    const NetSetting row = NetRowAt(i);
    if (CheckHostAndPort(row))
        DeleteMeter(EndpointOf(row).MeterName(), nullptr, m_hostEdits[i]);
}

void SettingPortDialog::DeleteMeter(const QString &name, QComboBox *portToClear, QLineEdit *hostToClear)
{
    if (QMessageBox::warning(nullptr, tr("提示"), tr("确定要删除此串口吗?"), QMessageBox::Ok | QMessageBox::Cancel) !=
        QMessageBox::Ok)
        return;
    RealtimeDataMgr::GetInstance()->RemoveMeterSeries(name);
    if (!SerialPortMgr::GetInstance()->ClosePort(name)) {
        QMessageBox::warning(nullptr, tr("警告"), tr("删除串口%1失败").arg(name));
        return;
    }
    // The emptied row is not stored, so the rows below move up.
    if (portToClear) {
        portToClear->clear();
        portToClear->setEditText(QString());
    }
    if (hostToClear)
        hostToClear->clear();
    StoreRows();
    LoadRows();
    RefreshLineStates();
    QMessageBox::information(nullptr, tr("提示"), tr("删除串口%1成功").arg(name));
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
