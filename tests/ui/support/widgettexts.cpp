#include "support/widgettexts.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QChartView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>

namespace {

void AddModelTexts(const QAbstractItemModel *model, QStringList &texts)
{
    for (int c = 0; c < model->columnCount(); ++c)
        texts << model->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < model->rowCount(); ++r) {
        texts << model->headerData(r, Qt::Vertical).toString();
        for (int c = 0; c < model->columnCount(); ++c)
            texts << model->index(r, c).data().toString();
    }
}

} // namespace

QStringList WidgetTexts(QWidget *root, bool visibleOnly)
{
    QStringList texts{root->windowTitle()};
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (visibleOnly && !w->isVisibleTo(root))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            texts << label->text();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            texts << button->text();
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            texts << group->title();
        } else if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        } else if (auto *list = qobject_cast<QListWidget *>(w)) {
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
        } else if (auto *table = qobject_cast<QTableView *>(w); table && table->model()) {
            AddModelTexts(table->model(), texts);
        } else if (auto *chart = qobject_cast<QtCharts::QChartView *>(w)) {
            texts << chart->chart()->title();
            for (QtCharts::QAbstractAxis *axis : chart->chart()->axes())
                texts << axis->titleText();
            for (QtCharts::QAbstractSeries *series : chart->chart()->series())
                texts << series->name();
        }
    }
    texts.removeAll(QString());
    return texts;
}
