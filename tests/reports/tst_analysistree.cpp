/*
 * Checks how hunt nights become the analysis tree. buildAnalysisTree gives one top-level item per
 * night, which the caller owns and here wraps in unique_ptr. Under each night is one child for
 * each run that captured or killed something, three slot items under each run, and attribute rows
 * under each slot chosen by its result, type and recorded times. EidolonInfo::toTreeItem builds a
 * single slot and takes the load time as ready-made text. AnalysisViewModel serves the same tree
 * through the item-model interface and keeps showing what the list held when it was built. Most
 * checks compare rows joined from columns 0 and 1 as "attribute | value".
 */
#include "testenv.h"

#include "analysisviewmodel.h"
#include "huntrecords.h"
#include "treebuilders.h"
#include "treeitem.h"

#include <memory>

using namespace Lumo;
using ReportsTest::run;
using ReportsTest::slot;

namespace {

// Joins the two columns with " | ", so an empty value leaves a trailing blank, as in "Night #1 |
// ".
QString line(const TreeItem *item)
{
    return item->data(0).toString() + " | " + item->data(1).toString();
}

// Lines of the direct children only, in row order; deeper rows are reached through child().
QStringList childLines(const TreeItem *item)
{
    QStringList lines;
    for (int i = 0; i < item->childCount(); ++i)
        lines.append(line(item->child(i)));
    return lines;
}

// Reads both columns of the index's row through the model, so the index may come from either
// column.
QString modelLine(const QAbstractItemModel &model, const QModelIndex &index)
{
    return model.index(index.row(), 0, index.parent()).data().toString() + " | "
            + model.index(index.row(), 1, index.parent()).data().toString();
}

// The worked example's night: two tricaps around a 1x2 run and a run whose
// Teralyst never went down.
NightInfo makeWorkedNight()
{
    NightInfo night;
    // A tricap of 250.5 s is shown as 4:10.500. With run 4's 260.25 s, the night's average is
    // (250.5 + 260.25) / 2 = 255.375, shown as 4:15.375.
    night.addRun(run({Captured, Captured, Captured}, 250.5f));
    // Two captures and a kill count as 1x2, and its load time of 42.5 lands on its first slot
    // only.
    RunInfo second = run({Captured, Captured, Killed});
    second.setLoadTime(42.5f);
    night.addRun(second);
    // A run that only spawned gets no row, so the night lists runs 1, 2 and 4 under their own
    // numbers.
    night.addRun(run({Spawned}));
    night.addRun(run({Captured, Captured, Captured}, 260.25f));
    return night;
}

// A captured Gantulyst with every timing set, so every attribute row has a value; only the spawn
// delay varies between the data rows.
EidolonInfo makeGantulyst(float spawnDelay)
{
    EidolonInfo e = slot(Gantulyst, Captured);
    e.setShrineDelay(6.5f);
    e.setShrineTime(20.0f);
    e.setShardTimes({3.0f, 2.5f, 2.0f, 1.5f});
    e.setSpawnDelay(spawnDelay);
    e.setWatershield(8.0f);
    e.setLimbTimes({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    e.setCapshot(0.75f);
    e.setCapshotClock(200.5f);
    e.setLootDrop(4.125f);
    e.setLastLimbClock(195.0f);
    return e;
}

// Column-0 labels of the direct children, for checks of which rows exist and in what order.
QStringList labels(const TreeItem *item)
{
    QStringList list;
    for (int i = 0; i < item->childCount(); ++i)
        list.append(item->child(i)->data(0).toString());
    return list;
}

} // namespace

class TestAnalysisTree : public QObject
{
    Q_OBJECT

private slots:
    void workedNight();
    void workedGantulyst_data();
    void workedGantulyst();
    void rowsByResult_data();
    void rowsByResult();
    void shrineBreakdown_data();
    void shrineBreakdown();
    void nightsAndRunNumbers();
    void unknownTypeAndLimbAverageWithoutLimbs();
    void translatedTexts();

    void treeItemOwnershipAndRows();
    void emptyModel();
    void modelStructure();
    void modelIsSnapshot();
};

void TestAnalysisTree::workedNight()
{
    const QList<NightInfo> nights {makeWorkedNight()};
    const QList<TreeItem *> items = buildAnalysisTree(nights);
    QCOMPARE(items.size(), 1);
    std::unique_ptr<TreeItem> night(items.first());
    // 2x3+1x2 counts two tricaps and one run of two captures; the average covers the tricaps only.
    QCOMPARE(line(night.get()), "Night #1 | 2x3+1x2 (Average: 4:15.375)");
    QCOMPARE(childLines(night.get()),
             QStringList({"Run #1 | 1x3 (4:10.500)", "Run #2 | 1x2", "Run #4 | 1x3 (4:20.250)"}));

    const TreeItem *second = night->child(1);
    QCOMPARE(childLines(second).mid(0, 3),
             QStringList({"Teralyst | Captured", "Gantulyst | Captured", "Hydrolyst | Killed"}));
    // Load Time is the first row of slot 0, shown with three decimals.
    QCOMPARE(line(second->child(0)->child(0)), "Load Time | 42.500");
    // Only slot 0 carries the run's load time; run 1 has none at all.
    QVERIFY(!labels(second->child(1)).contains("Load Time"));
    QVERIFY(!labels(second->child(2)).contains("Load Time"));
    QVERIFY(!labels(night->child(0)->child(0)).contains("Load Time"));
}

void TestAnalysisTree::workedGantulyst_data()
{
    QTest::addColumn<float>("spawnDelay");
    QTest::addColumn<QStringList>("expected");
    // These rows do not depend on the spawn delay. Limbs are joined by two blanks, the clocks
    // 200.5 s and 195 s read 3:20.500 and 3:15.000, and the limbs average is (1+2+3+4+5) / 5 = 3.
    const QStringList tail {"Limbs | 1.000  2.000  3.000  4.000  5.000",
                            "Capshot | 0.750",
                            "Capshot Clock | 3:20.500",
                            "Loot Drop | 4.125",
                            "Limbs Average | 3.000",
                            "Last Limb Clock | 3:15.000"};
    // The watershield row adds the spawn delay with its sign: 8 + 4 = 12 here, 8 - 1.5 = 6.5
    // below, and a zero delay still shows +0.000.
    QTest::newRow("positive spawn delay")
            << 4.0f
            << QStringList({"Shrine Delay | 6.500", "Shrine Time | 20.000",
                            "Time Between Shards | 3.000, 2.500, 2.000, 1.500",
                            "Spawn Delay | 4.000", "Watershield | 8.000 (+4.000 = 12.000)"})
                    + tail;
    QTest::newRow("negative spawn delay")
            << -1.5f
            << QStringList({"Shrine Delay | 6.500", "Shrine Time | 20.000",
                            "Time Between Shards | 3.000, 2.500, 2.000, 1.500",
                            "Spawn Delay | -1.500", "Watershield | 8.000 (-1.500 = 6.500)"})
                    + tail;
    QTest::newRow("zero spawn delay")
            << 0.0f
            << QStringList({"Shrine Delay | 6.500", "Shrine Time | 20.000",
                            "Time Between Shards | 3.000, 2.500, 2.000, 1.500",
                            "Spawn Delay | 0.000", "Watershield | 8.000 (+0.000 = 8.000)"})
                    + tail;
}

void TestAnalysisTree::workedGantulyst()
{
    QFETCH(float, spawnDelay);
    QFETCH(QStringList, expected);
    // An empty load time text gives no Load Time row, so the list starts at Shrine Delay.
    std::unique_ptr<TreeItem> item(makeGantulyst(spawnDelay).toTreeItem(QString()));
    QCOMPARE(line(item.get()), "Gantulyst | Captured");
    QCOMPARE(childLines(item.get()), expected);
}

void TestAnalysisTree::rowsByResult_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("rows");
    const QStringList spawned {"Load Time",   "Shrine Delay", "Shrine Time", "Time Between Shards",
                               "Spawn Delay", "Watershield",  "Limbs"};
    const QStringList all = spawned
            + QStringList {"Capshot", "Capshot Clock", "Loot Drop", "Limbs Average",
                           "Last Limb Clock"};
    // Captured and killed show every row. A spawned Eidolon stops after Limbs, no spawn keeps only
    // the load time, and a result outside the enum shows N/A but keeps every row.
    QTest::newRow("captured") << int(Captured) << "Captured" << all;
    QTest::newRow("killed") << int(Killed) << "Killed" << all;
    QTest::newRow("spawned") << int(Spawned) << "Spawned" << spawned;
    QTest::newRow("no spawn") << int(NoSpawn) << "No Spawn" << QStringList {"Load Time"};
    QTest::newRow("unknown result") << 7 << "N/A" << all;
    QTest::newRow("negative result") << -1 << "N/A" << all;
}

void TestAnalysisTree::rowsByResult()
{
    QFETCH(int, result);
    QFETCH(QString, value);
    QFETCH(QStringList, rows);
    EidolonInfo e = makeGantulyst(4.0f);
    e.setResult(result);
    // A non-empty load time text becomes the first row exactly as given.
    std::unique_ptr<TreeItem> item(e.toTreeItem(QStringLiteral("1.250")));
    QCOMPARE(item->data(1).toString(), value);
    QCOMPARE(labels(item.get()), rows);
    QCOMPARE(line(item->child(0)), "Load Time | 1.250");
}

void TestAnalysisTree::shrineBreakdown_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<float>("shrineTime");
    QTest::addColumn<bool>("shardTimes");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("watershield");
    const QStringList tail {"Limbs",     "Capshot",       "Capshot Clock",
                            "Loot Drop", "Limbs Average", "Last Limb Clock"};
    const QStringList shrine {"Shrine Delay", "Shrine Time", "Time Between Shards", "Spawn Delay",
                              "Watershield"};
    // A Teralyst keeps the shrine rows but shows its watershield without the spawn-delay sum. A
    // shrine time of zero drops the four rows from Shrine Delay to Spawn Delay, and the sum with
    // them. Without shard times, only that one row goes.
    QTest::newRow("teralyst with shrine time")
            << int(Teralyst) << 20.0f << true << shrine + tail << "8.000";
    QTest::newRow("gantulyst without shrine time")
            << int(Gantulyst) << 0.0f << true << QStringList {"Watershield"} + tail << "8.000";
    QTest::newRow("hydrolyst without shard times")
            << int(Hydrolyst) << 20.0f << false
            << QStringList {"Shrine Delay", "Shrine Time", "Spawn Delay", "Watershield"} + tail
            << "8.000 (+4.000 = 12.000)";
}

void TestAnalysisTree::shrineBreakdown()
{
    QFETCH(int, type);
    QFETCH(float, shrineTime);
    QFETCH(bool, shardTimes);
    QFETCH(QStringList, rows);
    QFETCH(QString, watershield);
    EidolonInfo e = makeGantulyst(4.0f);
    e.setType(type);
    e.setShrineTime(shrineTime);
    if (!shardTimes)
        e.clearShardTimes();
    std::unique_ptr<TreeItem> item(e.toTreeItem(QString()));
    QCOMPARE(labels(item.get()), rows);
    // The watershield is looked up by label, since its row moves with the rows before it.
    QCOMPARE(item->child(int(rows.indexOf("Watershield")))->data(1).toString(), watershield);
}

void TestAnalysisTree::nightsAndRunNumbers()
{
    // No nights give no items.
    QVERIFY(buildAnalysisTree({}).isEmpty());

    NightInfo empty;
    NightInfo gaps;
    gaps.addRun(run({Spawned}));
    gaps.addRun(run({Captured, Captured}));
    // A default run gets no row, like a run that only spawned, but run numbers still count it; so
    // the kill-only run is #5.
    gaps.addRun(RunInfo());
    gaps.addRun(run({Spawned}));
    gaps.addRun(run({Killed}));
    const QList<TreeItem *> items = buildAnalysisTree({empty, gaps});
    QCOMPARE(items.size(), 2);
    std::unique_ptr<TreeItem> first(items.at(0));
    std::unique_ptr<TreeItem> second(items.at(1));

    // A night without runs keeps its number and an empty value.
    QCOMPARE(line(first.get()), "Night #1 | ");
    QCOMPARE(first->childCount(), 0);
    // Captures without a tricap: no average; a run that only killed is 0x0.
    QCOMPARE(line(second.get()), "Night #2 | 1x2");
    QCOMPARE(childLines(second.get()), QStringList({"Run #2 | 1x2", "Run #5 | 0x0"}));
    QCOMPARE(childLines(second->child(0)),
             QStringList({"Teralyst | Captured", "Gantulyst | Captured"}));
}

void TestAnalysisTree::unknownTypeAndLimbAverageWithoutLimbs()
{
    EidolonInfo e = slot(Teralyst, Captured);
    // A type outside the known ones names the slot N/A but keeps the rows of its result.
    e.setType(5);
    std::unique_ptr<TreeItem> item(e.toTreeItem(QString()));
    QCOMPARE(line(item.get()), "N/A | Captured");
    const int average = int(labels(item.get()).indexOf("Limbs Average"));
    QVERIFY(average >= 0);
    // With no limb times set, the average reads N/A and the Limbs row is empty.
    QCOMPARE(item->child(average)->data(1).toString(), "N/A");
    QCOMPARE(line(item->child(int(labels(item.get()).indexOf("Limbs")))), "Limbs | ");
}

void TestAnalysisTree::translatedTexts()
{
    // Labels, names and results are translated; numbers, clocks, the
    // separators, the average's parenthesis and "N/A" are not.
    ReportsTest::MarkingTranslator translator;
    // The translator must be installed while the model and the tree are built, since texts are
    // looked up then and not when read.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    NightInfo night = makeWorkedNight();
    night.run(1).setEidolon1(makeGantulyst(4.0f));
    // Type 7 and result 9 are outside the known values, so both columns stay as untranslated N/A.
    night.run(1).setEidolon2(slot(7, 9));
    const QList<NightInfo> nights {night};
    AnalysisViewModel model(&nights);
    const QList<TreeItem *> items = buildAnalysisTree(nights);
    QCoreApplication::removeTranslator(&translator);
    std::unique_ptr<TreeItem> item(items.first());

    // Headers read after the translator is gone still carry its marks, so the model fixes them
    // when it is built.
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), "{Attribute}");
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), "{Value}");
    QCOMPARE(line(item.get()), "{Night #}1 | 2x3+1x2 (Average: 4:15.375)");
    QCOMPARE(line(item->child(0)), "{Run #}1 | 1x3 (4:10.500)");
    const TreeItem *second = item->child(1);
    QCOMPARE(line(second->child(0)), "{Teralyst} | {Captured}");
    QCOMPARE(line(second->child(0)->child(0)), "{Load Time} | 42.500");
    const QStringList gantulyst = childLines(second->child(1));
    QCOMPARE(line(second->child(1)), "{Gantulyst} | {Captured}");
    QCOMPARE(gantulyst.at(2), "{Time Between Shards} | 3.000, 2.500, 2.000, 1.500");
    QCOMPARE(gantulyst.at(4), "{Watershield} | 8.000 (+4.000 = 12.000)");
    QCOMPARE(gantulyst.at(5), "{Limbs} | 1.000  2.000  3.000  4.000  5.000");
    QCOMPARE(gantulyst.at(7), "{Capshot Clock} | 3:20.500");
    QCOMPARE(line(second->child(2)), "N/A | N/A");
    // Slot 2 has neither a load time nor shrine rows here, so its first row is the translated
    // Watershield.
    QCOMPARE(labels(second->child(2)).first(), "{Watershield}");
}

void TestAnalysisTree::treeItemOwnershipAndRows()
{
    auto *root = new TreeItem({"a", "b"});
    auto *first = new TreeItem({"c", "d"});
    auto *second = new TreeItem({"e", "f"});
    root->appendChild(first);
    root->appendChild(second);
    // An item without a parent reports row 0.
    QCOMPARE(root->row(), 0);
    QCOMPARE(first->row(), 0);
    QCOMPARE(second->row(), 1);
    QCOMPARE(second->parentItem(), root);
    // Out-of-range children give null, and out-of-range columns give an invalid QVariant.
    QCOMPARE(root->child(2), nullptr);
    QCOMPARE(root->child(-1), nullptr);
    QCOMPARE(root->columnCount(), 2);
    QVERIFY(!root->data(2).isValid());
    QVERIFY(!root->data(-1).isValid());
    QCOMPARE(first->data(1).toString(), "d");

    // Built with a parent but never appended: not found among its children.
    TreeItem orphan({"x", "y"}, root);
    QCOMPARE(orphan.row(), -1);
    // Only root is deleted, and the appended children are left to it; the orphan lives on the
    // stack.
    delete root;
}

void TestAnalysisTree::emptyModel()
{
    const QList<NightInfo> none;
    // A null list pointer and an empty list must behave alike.
    for (const QList<NightInfo> *list : {static_cast<const QList<NightInfo> *>(nullptr), &none}) {
        AnalysisViewModel model(list);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), "Attribute");
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), "Value");
        // Only horizontal display headers of columns 0 and 1 exist.
        QVERIFY(!model.headerData(2, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 2);
        QVERIFY(!model.index(0, 0).isValid());
    }
}

void TestAnalysisTree::modelStructure()
{
    const QList<NightInfo> nights {makeWorkedNight(), NightInfo()};
    AnalysisViewModel model(&nights);
    QCOMPARE(model.rowCount(), 2);
    const QModelIndex night = model.index(0, 0);
    QCOMPARE(modelLine(model, night), "Night #1 | 2x3+1x2 (Average: 4:15.375)");
    QCOMPARE(modelLine(model, model.index(1, 0)), "Night #2 | ");
    QVERIFY(!model.parent(night).isValid());
    QCOMPARE(model.rowCount(night), 3);
    // Only column 0 has children: a night's value cell has none.
    QCOMPARE(model.rowCount(model.index(0, 1)), 0);
    QVERIFY(!model.index(3, 0, night).isValid());
    QVERIFY(!model.index(0, 2, night).isValid());
    // There are two nights, so top-level row 2 is out of range.
    QVERIFY(!model.index(2, 0).isValid());

    // A parent always sits in column 0, even for an index of column 1.
    const QModelIndex runValue = model.index(2, 1, night);
    QCOMPARE(runValue.data().toString(), "1x3 (4:20.250)");
    QCOMPARE(model.parent(runValue), night);
    const QModelIndex slot = model.index(1, 0, model.index(1, 0, night));
    QCOMPARE(modelLine(model, slot), "Gantulyst | Captured");
    QCOMPARE(model.parent(slot), model.index(1, 0, night));
    QCOMPARE(model.parent(model.index(0, 1, slot)).row(), 1);

    QVERIFY(!model.data(night, Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(night, Qt::EditRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
    // Rows are selectable and enabled but not editable; the invalid root index has no flags.
    QCOMPARE(model.flags(night), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

void TestAnalysisTree::modelIsSnapshot()
{
    // The list lives on the heap, so it can be cleared and then destroyed under the model.
    auto nights = std::make_unique<QList<NightInfo>>(QList<NightInfo> {makeWorkedNight()});
    AnalysisViewModel model(nights.get());
    auto dump = [&model] {
        QStringList all;
        std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
            for (int r = 0; r < model.rowCount(parent); ++r) {
                all.append(modelLine(model, model.index(r, 0, parent)));
                walk(model.index(r, 0, parent));
            }
        };
        walk(QModelIndex());
        return all;
    };
    const QStringList before = dump();
    // A night, three runs, nine slots of seven rows each and one load time.
    QCOMPARE(before.size(), 1 + 3 + 9 + 9 * 7 + 1);

    (*nights)[0].run(0).eidolon0().setResult(Killed);
    nights->clear();
    QCOMPARE(dump(), before);
    nights.reset();
    QCOMPARE(dump(), before);
}

LUMO_TEST_MAIN_CORE(TestAnalysisTree)
#include "tst_analysistree.moc"
