// Text of the program's widgets against what it is drawn on, sampled from
// the rendered widgets under the program's own style sheet: every text at
// least 4.5 : 1 (WCAG 2, normal text), the outline of a check box's or radio
// button's indicator at least 3 : 1 (a component's boundary).
#include "ui/exportchoicedialog.h"
#include "ui/settingportdialog.h"
#include "ui/uisettingdialog.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTableView>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

double Luminance(QRgb c)
{
    const auto linear = [](int channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb MostCommonColour(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb common = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            common = it.key();
        }
    return common;
}

// The widget as drawn: its most common colour is taken for the background,
// the colour farthest from it for its text; antialiased edges lie between.
double TextContrast(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = MostCommonColour(image);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    double best = 1;
    for (const QRgb colour : colours)
        best = std::max(best, Contrast(colour, background));
    return best;
}

// The indicator's outline against the widget's background: on each side, at
// the middle, its edge pixel or the one inside it, whichever stands out more
// (antialiased rings fall between pixels); the faintest side counts. A
// check mark or dot, drawn inside, is never reached.
double IndicatorContrast(QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.state |= button->isChecked() ? QStyle::State_On : QStyle::State_Off;
    const bool radio = qobject_cast<QRadioButton *>(button) != nullptr;
    const QRect box = button->style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, button);
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = MostCommonColour(image);
    const QPoint middle = box.center();
    const QList<QPair<QPoint, QPoint>> sides{{QPoint(middle.x(), box.top()), QPoint(0, 1)},
                                             {QPoint(middle.x(), box.bottom()), QPoint(0, -1)},
                                             {QPoint(box.left(), middle.y()), QPoint(1, 0)},
                                             {QPoint(box.right(), middle.y()), QPoint(-1, 0)}};
    double faintest = 21;
    for (const auto &side : sides) {
        double sideBest = 1;
        for (int step = 0; step < 2; ++step) {
            const QPoint at = side.first + side.second * step;
            if (image.rect().contains(at))
                sideBest = std::max(sideBest, Contrast(image.pixel(at), background));
        }
        faintest = std::min(faintest, sideBest);
    }
    return faintest;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void texts_data();
    void texts();
    void indicators_data();
    void indicators();
};

void TestContrast::initTestCase()
{
    QFile qss(QStringLiteral(":/qss/qssfile/stylesheet.qss"));
    QVERIFY(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
}

void TestContrast::texts_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"radio button", "check box", "spin box", "date box", "calendar weekdays",
                             "calendar days", "combo box list", "port dialog address", "font size dialog"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestContrast::texts()
{
    QFETCH(QString, kind);
    std::unique_ptr<QWidget> owner;
    QWidget *sampled = nullptr;
    if (kind == QLatin1String("radio button")) {
        owner = std::make_unique<QRadioButton>(QStringLiteral("中文 English"));
    } else if (kind == QLatin1String("check box")) {
        owner = std::make_unique<QCheckBox>(QStringLiteral("启动时打开 Open at start"));
    } else if (kind == QLatin1String("spin box")) {
        auto box = std::make_unique<QSpinBox>();
        box->setValue(247);
        owner = std::move(box);
    } else if (kind == QLatin1String("date box")) {
        owner = std::make_unique<QDateEdit>(QDate(2026, 12, 28));
    } else if (kind.startsWith(QLatin1String("calendar"))) {
        auto calendar = std::make_unique<QCalendarWidget>();
        calendar->setSelectedDate(QDate(2026, 12, 1));
        calendar->resize(320, 240);
        calendar->show();
        QCoreApplication::processEvents();
        auto *view = calendar->findChild<QTableView *>();
        QVERIFY(view);
        // The weekday header is the view's first row; a week in the middle for the days.
        const int row = kind.endsWith(QLatin1String("weekdays")) ? 0 : 3;
        const QRect cells = view->visualRect(view->model()->index(row, 1))
                                .united(view->visualRect(view->model()->index(row, 7)));
        auto *strip = new QWidget;
        owner.reset(strip);
        const QImage image = view->viewport()->grab(cells).toImage();
        strip->resize(image.size());
        auto *label = new QLabel(strip);
        label->setPixmap(QPixmap::fromImage(image));
        label->setStyleSheet(QStringLiteral("background: transparent;"));
        label->resize(image.size());
        QVERIFY2(TextContrast(label) >= 4.5, qPrintable(QString::number(TextContrast(label))));
        owner.reset();
        calendar.reset();
        return;
    } else if (kind == QLatin1String("combo box list")) {
        auto combo = std::make_unique<QComboBox>();
        combo->addItems({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/serial/by-id/usb-FTDI-if00")});
        combo->show();
        combo->showPopup();
        QCoreApplication::processEvents();
        sampled = combo->view();
        owner = std::move(combo);
    } else if (kind == QLatin1String("port dialog address")) {
        auto dialog = std::make_unique<SettingPortDialog>();
        dialog->show();
        sampled = dialog->findChild<QSpinBox *>();
        owner = std::move(dialog);
    } else {
        auto dialog = std::make_unique<UISettingDialog>();
        dialog->show();
        sampled = dialog->findChild<QCheckBox *>();
        owner = std::move(dialog);
    }
    if (!sampled)
        sampled = owner.get();
    QVERIFY(sampled);
    owner->show();
    QCoreApplication::processEvents();
    const double contrast = TextContrast(sampled);
    QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
}

// Every state of both indicators, on each base style the program's style
// sheet may be laid over (Fusion on Linux, the Windows style elsewhere).
void TestContrast::indicators_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("radio");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    for (const char *style : {"Fusion", "Windows"})
        for (const bool radio : {false, true})
            for (const bool checked : {false, true})
                for (const bool enabled : {true, false})
                    QTest::addRow("%s %s, %s, %s", style, radio ? "radio button" : "check box",
                                  checked ? "checked" : "unchecked", enabled ? "enabled" : "disabled")
                        << QString::fromLatin1(style) << radio << checked << enabled;
}

void TestContrast::indicators()
{
    QFETCH(QString, style);
    QFETCH(bool, radio);
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    std::unique_ptr<QStyle> base(QStyleFactory::create(style));
    QVERIFY(base);
    std::unique_ptr<QAbstractButton> button;
    if (radio)
        button = std::make_unique<QRadioButton>(QStringLiteral("中文 English"));
    else
        button = std::make_unique<QCheckBox>(QStringLiteral("启动时打开 Open at start"));
    button->setStyle(base.get());
    button->setChecked(checked);
    button->setEnabled(enabled);
    button->show();
    QCoreApplication::processEvents();
    const double contrast = IndicatorContrast(button.get());
    QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
    // The text beside it stays readable in every state too.
    QVERIFY2(TextContrast(button.get()) >= 4.5, qPrintable(QString::number(TextContrast(button.get()))));
    button.reset();
}

QTEST_MAIN(TestContrast)
#include "test_contrast.moc"
