#include "ui/energycolumnchart.h"

#include "data/energydbmgr.h"
#include "serial/serialportmgr.h"
#include "ui/axislabelfit.h"
#include "ui/charttick.h"
#include "ui/energycategories.h"
#include "ui/periodbars.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QCursor>
#include <QFontMetricsF>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QMap>
#include <QResizeEvent>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

using namespace QtCharts;

namespace {

constexpr int kRefreshMs = 60000;
constexpr int kDays = 15;
constexpr int kMonths = 12;
constexpr int kMaxValueLabels = 10;
// Space between a bar's top and its label, and kept free on each side of a label.
constexpr qreal kLabelGap = 2.0;
constexpr qreal kSmallestBarLabelPoints = 7.0;
const QString kDaySetName = QStringLiteral("15Day");
const QString kMonthSetName = QStringLiteral("OneYear");

} // namespace

EnergyColumnChart::EnergyColumnChart(QWidget *parent) : QChartView(parent)
{
    m_refreshTimerId = startTimer(kRefreshMs, Qt::CoarseTimer);

    const QDate today = DateOfDayNumber(EnergyDbMgr::CurrentDayNumber());
    m_today = today;
    m_categoryAxis = new QBarCategoryAxis();
    m_categoryAxis->append(FifteenDayLabels(today));
    m_categoryAxis->setLabelsVisible(false);

    m_valueAxis = new QValueAxis();
    m_valueAxis->setTickType(QValueAxis::TicksDynamic);
    m_valueAxis->setTickAnchor(0.0);
    m_valueAxis->setGridLineVisible(true);
    SetValueTop(EnergyAxisUpperBound(0));

    m_daySeries = NewSeries(kDaySetName, kDays, m_daySet);
    m_monthSeries = NewSeries(kMonthSetName, kMonths, m_monthSet);

    m_chart = new QChart();
    m_chart->addSeries(m_daySeries);
    m_chart->setTheme(QChart::ChartThemeDark);
    // No drop shadow: the background fills the view, so the shadow would fall
    // outside it, yet every repaint would still render the background
    // offscreen and blur it (most of a chart's draw at a full screen's size).
    m_chart->setDropShadowEnabled(false);
    m_chart->setAutoFillBackground(true);
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);
    m_chart->setMargins(QMargins(0, 0, 0, 0));
    m_chart->setBackgroundRoundness(0);
    m_chart->legend()->hide();
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    m_chart->addAxis(m_categoryAxis, Qt::AlignBottom);
    m_daySeries->attachAxis(m_valueAxis);
    m_daySeries->attachAxis(m_categoryAxis);
    setChart(m_chart);
    connect(m_chart, &QChart::plotAreaChanged, this, &EnergyColumnChart::PlaceBarLabels);
    m_periodBars = new PeriodBars(this);
    connect(m_periodBars, &PeriodBars::BarClicked, this, &EnergyColumnChart::OnBarClicked);
    m_barNames = FifteenDayNames(today);
    FitLabels();
    PlaceBarLabels();
}

void EnergyColumnChart::FitLabels()
{
    ApplyValueTicks();
    // The category labels are drawn under the bars by PlaceBarLabels, thinned
    // out where they don't fit, instead of by the axis, which would elide them.
    const int valueLabels = TickLabelCount(m_valueAxis->max(), m_valueAxis->tickInterval());
    FitAxisLabelFonts(m_chart, size(), valueLabels, 1, QString());
    const qreal rowHeight = QFontMetricsF(m_valueAxis->labelsFont()).height() + 2 * kLabelGap;
    const QMargins margins(0, 0, 0, static_cast<int>(std::ceil(rowHeight)));
    if (m_chart->margins() != margins)
        m_chart->setMargins(margins);
}

void EnergyColumnChart::SetValueTop(double top)
{
    m_valueTop = top;
    ApplyValueTicks();
    m_valueAxis->setRange(0, top);
}

void EnergyColumnChart::ApplyValueTicks()
{
    // No more ticks than labels fit the view's height: a low chart gets a longer step.
    const int most = FittingValueLabelCount(m_valueAxis->labelsFont(), height(), kMaxValueLabels);
    const double interval = NiceTickInterval(m_valueTop, most);
    if (interval == m_valueAxis->tickInterval())
        return;
    m_valueAxis->setTickInterval(interval);
    m_valueAxis->setLabelFormat(FixedLabelFormat(TickDecimals(interval)));
}

QBarSet *EnergyColumnChart::ShownSet() const
{
    return m_span == SpanOneYear ? m_monthSet : m_daySet;
}

void EnergyColumnChart::PlaceBarLabels()
{
    QBarSet *set = ShownSet();
    const int count = set ? set->count() : 0;
    MatchLabelCount(m_barLabels, count);
    MatchLabelCount(m_categoryLabels, count);
    if (count == 0)
        return;
    QAbstractSeries *series = m_span == SpanOneYear ? static_cast<QAbstractSeries *>(m_monthSeries) : m_daySeries;
    if (m_periodBars && m_periodBars->IsShown())
        series = m_periodBars->Series();
    const QRectF plot = m_chart->plotArea();
    const qreal slot = plot.width() / count;
    const QFont font = m_valueAxis->labelsFont();
    const QFontMetricsF metrics(font);
    // The figures the bars stand for: the stacked bars' own when they are shown,
    // so a label always agrees with its bar's tooltip.
    const QVector<qint64> counts = m_periodBars && m_periodBars->IsShown() ? m_periodBars->Energies() : m_barCounts;
    const int decimals = BarLabelDecimals(counts);
    // The bar labels shrink, down to the smallest legible size, before any is hidden.
    QStringList texts;
    QString widestText;
    for (int i = 0; i < count; ++i) {
        texts << BarLabelText(counts.value(i), decimals);
        if (metrics.horizontalAdvance(texts.last()) > metrics.horizontalAdvance(widestText))
            widestText = texts.last();
    }
    QFont barFont = font;
    barFont.setPointSizeF(FittingLabelPointSize(font, widestText, plot.width(), count, false, font.pointSizeF(),
                                                kSmallestBarLabelPoints));
    const QFontMetricsF barMetrics(barFont);
    // Labels too wide for their slots even so stand upright above their bars,
    // reading upward, where a line's height fits the slot.
    const bool upright = barMetrics.horizontalAdvance(widestText) + 2 * kLabelGap > slot &&
                         barMetrics.height() + 2 * kLabelGap <= slot;
    const QStringList categories = m_categoryAxis->categories();
    // Every category label, or every second, third...: always today's or this month's.
    qreal widestCategory = 0;
    for (const QString &category : categories)
        widestCategory = std::max(widestCategory, metrics.horizontalAdvance(category));
    const int every = std::max(1, static_cast<int>(std::ceil((widestCategory + 2 * kLabelGap) / slot)));
    for (int i = 0; i < count; ++i) {
        const QPointF barTop = m_chart->mapToPosition(QPointF(i, counts.value(i) / 1000.0), series);
        const qreal width = barMetrics.horizontalAdvance(texts.at(i));
        if (upright) {
            // Turned about its top-left corner, the text runs up from there and
            // its line lies to the right: hidden when the bar leaves it no room.
            const qreal bottom = barTop.y() - kLabelGap;
            SetLabel(m_barLabels.at(i), texts.at(i), barFont, QPointF(barTop.x() - barMetrics.height() / 2, bottom),
                     plot.isValid() && bottom - width >= plot.top(), -90);
        } else {
            // Above the bar, or at the plot's top edge when the bar reaches it.
            const qreal y = std::max(barTop.y() - barMetrics.height() - kLabelGap, plot.top());
            SetLabel(m_barLabels.at(i), texts.at(i), barFont, QPointF(barTop.x() - width / 2, y),
                     plot.isValid() && width + 2 * kLabelGap <= slot, 0);
        }

        const QString category = categories.value(i);
        SetLabel(m_categoryLabels.at(i), category, font,
                 QPointF(barTop.x() - metrics.horizontalAdvance(category) / 2, plot.bottom() + kLabelGap),
                 plot.isValid() && (count - 1 - i) % every == 0, 0);
    }
}

void EnergyColumnChart::MatchLabelCount(QList<QGraphicsSimpleTextItem *> &labels, int count)
{
    while (labels.size() < count) {
        auto *label = new QGraphicsSimpleTextItem(m_chart);
        label->setZValue(m_chart->zValue() + 10);
        labels.append(label);
    }
    while (labels.size() > count)
        delete labels.takeLast();
}

void EnergyColumnChart::SetLabel(QGraphicsSimpleTextItem *label, const QString &text, const QFont &font,
                                 const QPointF &at, bool shown, qreal rotation) const
{
    label->setText(text);
    label->setFont(font);
    label->setBrush(m_valueAxis->labelsBrush());
    label->setPos(at);
    label->setRotation(rotation);
    label->setVisible(shown);
}

void EnergyColumnChart::ShowBarToolTip(bool entered, int index)
{
    QBarSet *set = ShownSet();
    if (!entered || !set || index < 0 || index >= set->count()) {
        setToolTip(QString());
        QToolTip::hideText();
        return;
    }
    const QString text =
        QStringLiteral("%1: %2 kWh").arg(m_barNames.value(index), BarLabelText(m_barCounts.value(index), 3));
    setToolTip(text);
    QToolTip::showText(QCursor::pos(), text, this);
}

void EnergyColumnChart::OnBarClicked(int index)
{
    if (m_span == SpanOneYear) {
        const QDate first = TwelveMonthFirstDay(m_today, index);
        if (first.isValid())
            Q_EMIT MonthClicked(first);
        return;
    }
    const QDate date = FifteenDayDate(m_today, index);
    if (date.isValid())
        Q_EMIT DayClicked(date);
}

void EnergyColumnChart::resizeEvent(QResizeEvent *event)
{
    FitLabels();
    QChartView::resizeEvent(event);
}

QBarSeries *EnergyColumnChart::NewSeries(const QString &setName, int count, QBarSet *&set)
{
    set = new QBarSet(setName);
    for (int i = 0; i < count; ++i)
        set->append(0.0);
    // Parented to the view until a chart takes it, so the span not shown is not leaked.
    auto *series = new QBarSeries(this);
    series->append(set);
    connect(set, &QBarSet::clicked, this, &EnergyColumnChart::OnBarClicked);
    connect(series, &QBarSeries::hovered, this,
            [this](bool entered, int index, QBarSet *) { ShowBarToolTip(entered, index); });
    return series;
}

void EnergyColumnChart::SetSpan(EnergySpan span)
{
    if (span == m_span)
        return;
    m_span = span;
    Reload();
}

void EnergyColumnChart::timerEvent(QTimerEvent *)
{
    Reload();
}

void EnergyColumnChart::Reload()
{
    // The series of the span not shown since construction is in no chart: drop it here.
    for (QBarSeries *series : {m_daySeries, m_monthSeries}) {
        if (series && !m_chart->series().contains(series))
            delete series;
    }
    m_chart->removeAllSeries(); // deletes the shown series with its bar set
    m_daySeries = m_monthSeries = nullptr;
    m_daySet = m_monthSet = nullptr;
    m_barCounts.clear();

    const int today = EnergyDbMgr::CurrentDayNumber();
    const QDate date = DateOfDayNumber(today);
    m_today = date;
    if (m_span != SpanOneYear) {
        m_daySeries = NewSeries(kDaySetName, kDays, m_daySet);
        ShowSeries(m_daySeries, FifteenDayLabels(date));
        m_barNames = FifteenDayNames(date);
        LoadValues(m_daySet, QStringList(), today);
    } else {
        m_monthSeries = NewSeries(kMonthSetName, kMonths, m_monthSet);
        ShowSeries(m_monthSeries, TwelveMonthLabels(date));
        m_barNames = TwelveMonthKeys(date);
        LoadValues(m_monthSet, m_barNames, today);
    }
    QList<QDate> months;
    for (int i = 0; m_span == SpanOneYear && i < kMonths; ++i)
        months << TwelveMonthFirstDay(date, i);
    m_periodBars->Show(m_chart, m_valueAxis, m_categoryAxis, SerialPortMgr::GetInstance()->GetCurrentPort(), date,
                       months);
    // Bar series in one chart stand side by side: the stacked one takes the plain one's place.
    if (m_periodBars->IsShown())
        m_chart->removeSeries(m_span == SpanOneYear ? static_cast<QAbstractSeries *>(m_monthSeries) : m_daySeries);
    // The colours of the periods named above the bars.
    m_chart->legend()->setVisible(m_periodBars->IsShown());
    m_chart->legend()->setAlignment(Qt::AlignTop);
    FitLabels();
    PlaceBarLabels();
}

void EnergyColumnChart::ShowSeries(QBarSeries *series, const QStringList &labels)
{
    m_chart->addSeries(series);
    series->attachAxis(m_valueAxis);
    m_categoryAxis->clear();
    m_categoryAxis->append(labels);
    series->attachAxis(m_categoryAxis);
}

void EnergyColumnChart::LoadValues(QBarSet *set, const QStringList &monthKeys, int today)
{
    double largest = 0;
    m_barCounts.fill(0, set->count());
    const QString port = SerialPortMgr::GetInstance()->GetCurrentPort();
    if (!port.isEmpty())
        largest = LoadBars(port, set, monthKeys, today);
    SetValueTop(EnergyAxisUpperBound(largest));
}

// Days when monthKeys is empty: bar i is day today - 14 + i; otherwise bar i is month key i.
double EnergyColumnChart::LoadBars(const QString &port, QBarSet *set, const QStringList &monthKeys, int today)
{
    EnergyDbMgr *db = EnergyDbMgr::GetInstance();
    // All days or all months from one query (one wait for the connection at
    // most); when it fails every bar is zero.
    const int firstDay = today - (kDays - 1);
    QList<qint64> monthSums;
    QMap<int, qint64> dayEnergies;
    if (!monthKeys.isEmpty())
        db->SumMonthsEnergy(port, monthKeys, monthSums);
    else
        db->GetDayEnergies(port, firstDay, today, dayEnergies);
    double largest = 0;
    for (int i = 0; i < set->count(); ++i) {
        const qint64 counts = monthKeys.isEmpty() ? dayEnergies.value(firstDay + i) : monthSums.value(i);
        m_barCounts[i] = counts;
        const double kwh = counts / 1000.0;
        set->replace(i, kwh);
        largest = std::max(largest, kwh);
    }
    return largest;
}
