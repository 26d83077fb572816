// Text of the program's widgets against what it is drawn on, sampled from
// the rendered widgets under the program's own style sheet: every text at
// least 4.5 : 1 (WCAG 2, normal text).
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
#include <QSpinBox>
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

// The widget as drawn: its most common colour is taken for the background,
// the colour farthest from it for its text; antialiased edges lie between.
double TextContrast(QWidget *widget)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Contrast(it.key(), background));
    return best;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void texts_data();
    void texts();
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

QTEST_MAIN(TestContrast)
#include "test_contrast.moc"
