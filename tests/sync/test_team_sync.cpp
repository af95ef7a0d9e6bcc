// The archive on a real PostgreSQL server and the sync to it, end to end:
// one table of archive cases run on both engines (bulk copying included); arrester-cli sync copying
// once, completing a grown recording and carrying labels both ways; a
// connection killed in the middle of a recording; servers that cannot be
// used (unreachable, wrong password, read-only role, newer schema).
//
// The server is named by ARRESTER_TEST_PG (scripts/test starts one); without
// it these tests fail, they never skip.
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/asset_store.h"
#include "archive/recorder.h"
#include "archive/sample_readings.h"
#include "records/records_model.h"
#include "support/cli_run.h"

namespace {

QString ServerBase() { return qEnvironmentVariable("ARRESTER_TEST_PG"); }

// The value of `key` in a key=value connection string.
QString ConnValue(const QString &conn, const QString &key) {
  const QRegularExpression re(QStringLiteral("(?:^|\\s)%1=(\\S+)").arg(key));
  return re.match(conn).captured(1);
}

// A plain Qt SQL connection for the test's own checks and changes.
class Admin {
 public:
  explicit Admin(const QString &dbname) : name_(QStringLiteral("admin-%1").arg(++counter_)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name_);
    db.setHostName(ConnValue(ServerBase(), QStringLiteral("host")));
    db.setPort(ConnValue(ServerBase(), QStringLiteral("port")).toInt());
    db.setUserName(ConnValue(ServerBase(), QStringLiteral("user")));
    db.setDatabaseName(dbname);
    if (!db.open()) qWarning() << "admin connection:" << db.lastError().text();
  }
  ~Admin() {
    QSqlDatabase::database(name_, false).close();
    QSqlDatabase::removeDatabase(name_);
  }
  bool exec(const QString &sql) {
    QSqlQuery q(QSqlDatabase::database(name_, false));
    if (q.exec(sql)) return true;
    qWarning() << sql << q.lastError().text();
    return false;
  }
  QVariant scalar(const QString &sql) {
    QSqlQuery q(QSqlDatabase::database(name_, false));
    if (!q.exec(sql) || !q.next()) return QVariant();
    return q.value(0);
  }
  QSqlDatabase db() const { return QSqlDatabase::database(name_, false); }

 private:
  static inline int counter_ = 0;
  QString name_;
};

using testsupport::CliRun;

// The tool without a password from the test's own environment.
CliRun RunCli(const QStringList &args, const QString &archive, const QStringList &env = {}) {
  QProcess p;
  testsupport::StartCli(p, args, archive, env, {QStringLiteral("PGPASSWORD")});
  return testsupport::FinishCli(p, 120000);
}

// A recording of `n` sample readings starting at sample `first`.
QString AddSampleRecording(Archive &a, qint64 startedMs, int n, int first = 0) {
  QList<std::pair<qint64, ReadingGroup>> readings;
  for (int i = 0; i < n; ++i) readings.append({SampleTime(first + i), SampleReading(first + i)});
  RecordingInfo info;
  info.startedMs = startedMs;
  info.endedMs = startedMs + n;
  info.portName = QStringLiteral("COM2");
  info.device = QStringLiteral("/dev/ttyUSB1");
  info.lineSettings = QStringLiteral("9600,N,8,1");
  return a.addRecording(info, readings);
}

QString AddSampleDownload(Archive &a, qint64 utcMs) {
  QByteArray block;
  for (int i = 0; i < 3; ++i) {
    const ReadingGroup g = SampleReading(i);
    block.append(char(g.high)).append(char(g.low)).append(char(g.code));
  }
  DownloadInfo info;
  info.utcMs = utcMs;
  info.portName = QStringLiteral("COM2");
  info.groupsAnnounced = 4;  // one group short: stored as incomplete
  return a.addDownload(info, block + QByteArray(1, 7));
}

// Everything a listing and the rows say about an archive, as one text, so
// two archives compare in one QCOMPARE.
QString Contents(Archive &a) {
  QString text;
  for (const EntrySummary &e : a.listEntries()) {
    text += QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9|")
                .arg(e.uuid, QString::number(e.startedMs), QString::number(e.endedMs.value_or(-1)),
                     e.portName, e.device, e.lineSettings, e.label)
                .arg(e.count)
                .arg(e.complete);
    a.forEachRow(e, [&](const ArchivedRow &r) {
      text += QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8;")
                  .arg(r.number)
                  .arg(r.utcMs)
                  .arg(QString::fromLatin1(r.raw.toHex()))
                  .arg(r.code)
                  .arg(r.value ? QString::number(*r.value, 'g', 17) : QStringLiteral("-"))
                  .arg(r.milliAmps ? QString::number(*r.milliAmps, 'g', 17) : QStringLiteral("-"))
                  .arg(UnitName(r.unit), r.text);
      return true;
    });
    text += QLatin1Char('\n');
  }
  return text;
}

// The whole register of an archive (removed results included), one line a
// row, in a fixed order, so that archives compare in one QCOMPARE.
QStringList RegisterRows(Archive &a) {
  QStringList lines;
  for (const char *sql :
       {"SELECT uuid, station, voltage_level, bay, phase, model, serial_number, maker, commissioned,"
        " initial_ma, initial_date, retired, note, modified_ms FROM arresters ORDER BY uuid",
        "SELECT uuid, station, test_date, tester, instrument, weather, temperature_c, humidity_pct, note,"
        " host_name, user_name, modified_ms FROM rounds ORDER BY uuid",
        "SELECT round_uuid, arrester_uuid, reading, value_ma, source, source_uuid, source_group,"
        " source_statistic, operating_kv, note, removed, modified_ms FROM results"
        " ORDER BY round_uuid, arrester_uuid"}) {
    QSqlQuery q(a.database());
    if (!q.exec(QString::fromLatin1(sql))) return {q.lastError().text()};
    while (q.next()) {
      QStringList values;
      for (int i = 0; i < q.record().count(); ++i)
        values << (q.isNull(i) ? QStringLiteral("-") : q.value(i).toString());
      lines << values.join(QLatin1Char('|'));
    }
  }
  return lines;
}

}  // namespace

class TeamSyncTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QStringList databases_;
  QStringList roles_;
  int made_ = 0;

  // A new, empty database on the server; its connection string.
  QString freshDatabase(const QString &owner = QString()) {
    const QString name = QStringLiteral("arrester_%1_%2").arg(::getpid()).arg(++made_);
    Admin admin(QStringLiteral("postgres"));
    if (!admin.exec(QStringLiteral("CREATE DATABASE %1%2")
                        .arg(name, owner.isEmpty() ? QString() : QStringLiteral(" OWNER ") + owner)))
      return QString();
    databases_ << name;
    return ServerBase() + QStringLiteral(" dbname=") + name;
  }

  QString role(const QString &what, const QString &password) {
    const QString name = QStringLiteral("arrester_%1_%2").arg(what).arg(::getpid());
    Admin admin(QStringLiteral("postgres"));
    admin.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(name, password));
    roles_ << name;
    return name;
  }

  QString archivePath() { return dir_.filePath(QStringLiteral("local-%1.sqlite").arg(++made_)); }

 private slots:
  void initTestCase() {
    QVERIFY2(!ServerBase().isEmpty(),
             "ARRESTER_TEST_PG is not set: these tests need a PostgreSQL server "
             "(scripts/test starts one and sets it)");
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
    Admin admin(QStringLiteral("postgres"));
    QVERIFY2(admin.db().isOpen(), qPrintable("cannot reach the test server " + ServerBase()));
  }

  void cleanupTestCase() {
    Admin admin(QStringLiteral("postgres"));
    for (const QString &db : databases_)
      admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(db));
    for (const QString &r : roles_) admin.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(r));
  }

  // The same archive code on both engines: schema made and reopened, rows
  // and listings read back alike, labels, foreign keys, a newer schema refused.
  void archiveBehavesAlikeOnBothEngines_data() {
    QTest::addColumn<bool>("server");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
  }
  void archiveBehavesAlikeOnBothEngines() {
    QFETCH(bool, server);
    auto dialect = [server] { return server ? MakePostgresDialect() : MakeSqliteDialect(); };
    const QString target = server ? freshDatabase() : archivePath();
    QVERIFY(!target.isEmpty());
    QString recording, download;
    {
      Archive a(dialect());
      QVERIFY2(a.open(target), qPrintable(a.errorText()));
      QCOMPARE(a.storedSchemaVersion(), Archive::kSchemaVersion);
      recording = AddSampleRecording(a, 5000, 300);
      download = AddSampleDownload(a, 9000);
      QVERIFY2(!recording.isEmpty() && !download.isEmpty(), qPrintable(a.errorText()));
      QVERIFY(a.setLabel(EntryKind::Recording, recording, QStringLiteral("B相 '7'号"), 4242));
      QVERIFY(a.beginWrite());
      QVERIFY(!a.insertReading(424242, 1, 0, SampleReading(1)));  // no such recording
      a.rollback();
    }
    Archive a(dialect());
    QVERIFY2(a.open(target), qPrintable(a.errorText()));
    const QList<EntrySummary> list = a.listEntries();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].uuid, download);
    QCOMPARE(list[0].count, 3);
    QVERIFY(!list[0].complete);
    QCOMPARE(list[1].uuid, recording);
    QCOMPARE(list[1].label, QStringLiteral("B相 '7'号"));
    QCOMPARE(list[1].labelModifiedMs, 4242);
    QCOMPARE(list[1].last->number, 300);
    QVERIFY(!list[1].syncedMs);
    qint64 n = 0;
    bool same = true;
    a.forEachRow(list[1], [&](const ArchivedRow &r) {
      const ArchivedRow want = DescribeGroup(SampleReading(n), false);
      same = same && r.number == n + 1 && r.utcMs == SampleTime(n) && r.raw == want.raw &&
             r.text == want.text && r.value == want.value && r.milliAmps == want.milliAmps;
      ++n;
      return true;
    });
    QVERIFY(same);
    QCOMPARE(n, 300);
    QCOMPARE(a.findEntry(recording.left(6))->uuid, recording);

    // Bulk copying from another archive stores the rows exactly.
    Archive source;
    QVERIFY(source.open(archivePath()));
    const QString copied = AddSampleRecording(source, 7000, 4500, 3);
    QVERIFY(
        source.setLabel(EntryKind::Recording, copied, QStringLiteral("tab\there, 'quote' \\ back\nslash")));
    const EntrySummary from = *source.findEntry(copied);
    QVERIFY(a.beginWrite());
    const std::optional<qint64> id = a.insertEntryCopy(from);
    QVERIFY2(id, qPrintable(a.errorText()));
    const std::unique_ptr<RowStream> rows = source.streamRows(from);
    QCOMPARE(a.appendRows(EntryKind::Recording, *id, *rows), 4500);
    QVERIFY(a.setRecordingTotals(*id, from.count, from.endedMs) && a.commit());
    QVERIFY(Contents(a).contains(Contents(source)));

    {
      QSqlDatabase db = a.database();
      QVERIFY(dialect()->setSchemaVersion(db, Archive::kSchemaVersion + 1, nullptr));
    }
    a.close();
    Archive newer(dialect());
    QVERIFY(!newer.open(target));
    QCOMPARE(newer.failure(), ArchiveFailure::NewerSchema);
  }

  // arrester-cli sync: a dry run writes nothing; the first run copies every
  // entry row for row; the second copies nothing; a recording that grew is
  // completed; a label changed on either side travels, the later one winning;
  // the records window's column shows what is on the server.
  void syncCopiesOnceCompletesAndCarriesLabels() {
    const QString server = freshDatabase();
    const QString path = archivePath();
    QString small, big, download;
    {
      Archive local;
      QVERIFY(local.open(path));
      small = AddSampleRecording(local, 1000, 4);
      big = AddSampleRecording(local, 2000, 5000, 10);
      download = AddSampleDownload(local, 3000);
      QVERIFY(!small.isEmpty() && !big.isEmpty() && !download.isEmpty());
      RecordsModel model(local);
      QVERIFY(model.Reload(QString()));
      QCOMPARE(model.data(model.index(0, RecordsModel::ServerColumn)).toString(), QStringLiteral("否"));
    }

    CliRun r = RunCli({"sync", "--dry-run", server}, path);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral(
                        "would copy 2 recordings, 5,004 readings; 1 download, 3 groups; 0 already there\n"));
    Admin admin(server.section(QStringLiteral("dbname="), -1));
    QCOMPARE(admin.scalar(QStringLiteral("SELECT to_regclass('recordings') IS NULL")).toBool(), true);

    r = RunCli({"sync", server}, path);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("2 recordings, 5,004 readings; 1 download, 3 groups; 0 already there\n"));
    {
      Archive local, remote(MakePostgresDialect());
      QVERIFY(local.open(path));
      QVERIFY(remote.open(server));
      QCOMPARE(Contents(remote), Contents(local));
      for (const EntrySummary &e : local.listEntries()) QVERIFY(e.syncedMs.has_value());
      RecordsModel model(local);
      QVERIFY(model.Reload(QString()));
      QCOMPARE(model.headerData(RecordsModel::ServerColumn, Qt::Horizontal).toString(),
               QStringLiteral("团队服务器"));
      QCOMPARE(model.data(model.index(0, RecordsModel::ServerColumn)).toString(), QStringLiteral("是"));
    }

    r = RunCli({"sync", server}, path);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("0 recordings, 0 readings; 0 downloads, 0 groups; 3 already there\n"));

    // The small recording went on after the sync; labels change on both sides.
    {
      Archive local, remote(MakePostgresDialect());
      QVERIFY(local.open(path));
      QVERIFY(remote.open(server));
      const EntrySummary e = *local.findEntry(small);
      QVERIFY(local.beginWrite());
      for (int i = 4; i < 7; ++i) QVERIFY(local.insertReading(e.id, i + 1, SampleTime(i), SampleReading(i)));
      QVERIFY(local.addRecordingCount(e.id, 3) && local.setRecordingEnd(e.id, 1007) && local.commit());
      QVERIFY(local.setLabel(EntryKind::Recording, big, QStringLiteral("local later"), 2000));
      QVERIFY(remote.setLabel(EntryKind::Recording, big, QStringLiteral("server earlier"), 1000));
      QVERIFY(local.setLabel(EntryKind::Download, download, QStringLiteral("local earlier"), 1000));
      QVERIFY(remote.setLabel(EntryKind::Download, download, QStringLiteral("server later"), 2000));
    }
    r = RunCli({"sync", server}, path);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("1 recording, 3 readings; 0 downloads, 0 groups; 2 already there;"
                                   " 1 label sent; 1 label taken from the server\n"));
    Archive local, remote(MakePostgresDialect());
    QVERIFY(local.open(path));
    QVERIFY(remote.open(server));
    QCOMPARE(Contents(remote), Contents(local));
    QCOMPARE(local.findEntry(download)->label, QStringLiteral("server later"));
    QCOMPARE(remote.findEntry(big)->label, QStringLiteral("local later"));
    QCOMPARE(remote.findEntry(small)->count, 7);
  }

  // The arrester register between two laptops and the server. A imports a
  // register and tests a bay; B, which entered one of those arresters
  // itself before its first sync, tests it too: after B's sync it is one
  // arrester everywhere, with both results. Then each side edits what the
  // other edits too, one later than the other, and A removes a result:
  // after both sync, A, B and the server hold the later edits, the removal
  // and nothing twice. A dry run writes nothing.
  void registerTravelsBothWays() {
    const QString server = freshDatabase();
    const QString pathA = archivePath(), pathB = archivePath();
    auto arrester = [](const char *phase) {
      ArresterRecord r;
      r.station = QStringLiteral("城东站");
      r.voltageLevel = QStringLiteral("110kV");
      r.bay = QStringLiteral("1号间隔");
      r.phase = QString::fromLatin1(phase);
      r.serialNumber = QStringLiteral("Y10W-") + r.phase;
      r.initialMilliAmps = 0.3;
      return r;
    };
    auto testRound = [](AssetStore &store, const QString &tester, const QList<ArresterRecord> &measured,
                        double value) {
      RoundRecord round;
      round.station = QStringLiteral("城东站");
      round.date = QDate(2024, 5, 1);
      round.tester = tester;
      round.temperatureC = 21.5;
      if (!store.saveRound(round)) return QString();
      QList<ResultRecord> results;
      for (const ArresterRecord &a : measured) {
        ResultRecord x;
        x.roundUuid = round.uuid;
        x.arresterUuid = a.uuid;
        x.milliAmps = value;
        x.source = ResultSource::Download;
        x.sourceGroup = static_cast<int>(results.size()) + 1;
        results << x;
      }
      return store.saveResults(results) ? round.uuid : QString();
    };
    QString roundA;
    {
      Archive a;
      QVERIFY(a.open(pathA));
      AssetStore store(a);
      QVERIFY(store.importArresters({arrester("A"), arrester("B"), arrester("C")}));
      roundA = testRound(store, QStringLiteral("张工"), *store.arresters(), 0.35);
      QVERIFY2(!roundA.isEmpty(), qPrintable(store.errorText()));
    }
    CliRun r = RunCli({"sync", "--dry-run", server}, pathA);
    QCOMPARE(r.out,
             QStringLiteral("would copy 0 recordings, 0 readings; 0 downloads, 0 groups; 0 already there;"
                            " 3 arresters, 1 round, 3 results sent\n"));
    Admin admin(server.section(QStringLiteral("dbname="), -1));
    QCOMPARE(admin.scalar(QStringLiteral("SELECT to_regclass('arresters') IS NULL")).toBool(), true);
    r = RunCli({"sync", server}, pathA);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("0 recordings, 0 readings; 0 downloads, 0 groups; 0 already there;"
                                   " 3 arresters, 1 round, 3 results sent\n"));

    QString roundB;
    {
      Archive b;
      QVERIFY(b.open(pathB));
      AssetStore store(b);
      ArresterRecord twin = arrester("A");
      twin.note = QStringLiteral("entered on B");
      QVERIFY(store.saveArrester(twin));
      roundB = testRound(store, QStringLiteral("李工"), {twin}, 0.36);
      QVERIFY(!roundB.isEmpty());
    }
    r = RunCli({"sync", server}, pathB);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM arresters")).toInt(), 3);
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM results")).toInt(), 4);

    // Crossing edits, each side later on one of them.
    {
      Archive a, b;
      QVERIFY(a.open(pathA) && b.open(pathB));
      AssetStore storeA(a), storeB(b);
      QCOMPARE(storeB.arresters()->size(), 3);
      ArresterRecord onA = storeA.arresters()->at(2), onB = storeB.arresters()->at(2);
      QCOMPARE(onA.uuid, onB.uuid);
      onA.note = QStringLiteral("A earlier");
      onA.modifiedMs += 1000;
      onB.note = QStringLiteral("B later");
      onB.modifiedMs += 2000;
      QVERIFY(storeA.saveArrester(onA) && storeB.saveArrester(onB));
      RoundRecord roundOnA = *storeA.findRound(roundA), roundOnB = *storeB.findRound(roundA);
      roundOnA.tester = QStringLiteral("A later");
      roundOnA.modifiedMs += 2000;
      roundOnB.tester = QStringLiteral("B earlier");
      roundOnB.modifiedMs += 1000;
      QVERIFY(storeA.saveRound(roundOnA) && storeB.saveRound(roundOnB));
      QVERIFY(storeA.removeResult(roundA, onA.uuid));
    }
    for (const QString &path : {pathA, pathB, pathA}) {
      r = RunCli({"sync", server}, path);
      QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }
    QCOMPARE(r.out, QStringLiteral("0 recordings, 0 readings; 0 downloads, 0 groups; 0 already there;"
                                   " 1 arrester, 0 rounds, 0 results taken from the server\n"));
    r = RunCli({"sync", server}, pathB);
    QCOMPARE(r.out, QStringLiteral("0 recordings, 0 readings; 0 downloads, 0 groups; 0 already there\n"));

    Archive a, b, remote(MakePostgresDialect());
    QVERIFY(a.open(pathA) && b.open(pathB) && remote.open(server));
    const QStringList there = RegisterRows(remote);
    QCOMPARE(there.size(), 3 + 2 + 4);
    QCOMPARE(RegisterRows(a), there);
    QCOMPARE(RegisterRows(b), there);
    AssetStore store(remote);
    const QList<ArresterRecord> arresters = *store.arresters();
    QCOMPARE(arresters[0].note, QStringLiteral("entered on B"));
    QCOMPARE(arresters[2].note, QStringLiteral("B later"));
    QCOMPARE(store.findRound(roundA)->tester, QStringLiteral("A later"));
    QCOMPARE(store.results(roundA)->size(), 2);
    const QList<ResultRecord> ofB = *store.results(roundB);
    QCOMPARE(ofB.size(), 1);
    QCOMPARE(ofB[0].arresterUuid, arresters[0].uuid);
    QCOMPARE(ofB[0].sourceGroup, 1);
    QCOMPARE(store.allResults(QStringLiteral("城东站"))->size(), 3);
    for (const char *unsynced : {"SELECT count(*) FROM arresters WHERE synced_ms IS NULL",
                                 "SELECT count(*) FROM rounds WHERE synced_ms IS NULL"}) {
      QSqlQuery qa(a.database()), qb(b.database());
      QVERIFY(qa.exec(unsynced) && qa.next() && qb.exec(unsynced) && qb.next());
      QCOMPARE(qa.value(0).toInt() + qb.value(0).toInt(), 0);
    }
  }

  // Who made an entry and where travels to the server; a download that
  // repeats the latest one of its port byte for byte stays home, on the
  // first sync and every later one.
  void originTravelsAndRepeatsStayHome() {
    const QString server = freshDatabase();
    const QString path = archivePath();
    QString recording, download, repeat;
    {
      Archive local;
      QVERIFY(local.open(path));
      RecordingInfo info;
      info.startedMs = 1000;
      info.hostName = QStringLiteral("laptop-3");
      info.userName = QStringLiteral("zhang");
      recording = local.addRecording(info, {{1001, SampleReading(0)}});
      DownloadInfo dl;
      dl.utcMs = 2000;
      dl.portName = QStringLiteral("COM2");
      dl.groupsAnnounced = 1;
      dl.hostName = QStringLiteral("laptop-3");
      dl.userName = QStringLiteral("li");
      const ReadingGroup g = SampleReading(1);
      QByteArray bytes;
      bytes.append(char(g.high)).append(char(g.low)).append(char(g.code));
      download = local.addDownload(dl, bytes);
      dl.utcMs = 3000;
      repeat = local.addDownload(dl, bytes);
      QVERIFY(!recording.isEmpty() && !download.isEmpty() && !repeat.isEmpty());
      QCOMPARE(local.findEntry(repeat)->repeatOf, download);
    }
    for (const char *alreadyThere : {"0", "2"}) {
      const CliRun r = RunCli({"sync", server}, path);
      QVERIFY2(r.exitCode == 0, qPrintable(r.err));
      QVERIFY2(r.out.contains(QStringLiteral("%1 already there; 1 repeated download left out\n")
                                  .arg(QLatin1String(alreadyThere))),
               qPrintable(r.out));
    }
    Archive remote(MakePostgresDialect());
    QVERIFY(remote.open(server));
    const QList<EntrySummary> there = remote.listEntries();
    QCOMPARE(there.size(), 2);
    QCOMPARE(there[0].uuid, download);
    QCOMPARE(there[0].hostName + QLatin1Char('/') + there[0].userName, QStringLiteral("laptop-3/li"));
    QCOMPARE(there[1].uuid, recording);
    QCOMPARE(there[1].hostName + QLatin1Char('/') + there[1].userName, QStringLiteral("laptop-3/zhang"));
    const CliRun listed = RunCli({"list"}, path);
    QVERIFY2(
        listed.out.contains(QStringLiteral(" repeat ")) && listed.out.contains(QStringLiteral("li@laptop-3")),
        qPrintable(listed.out));
  }

  // The server ends the sync's connection while it is inside the second
  // recording: the first stays complete, nothing of the second is on the
  // server or marked locally, and the next run completes it.
  void killedConnectionLeavesNothingHalfCopied() {
    const QString server = freshDatabase();
    const QString path = archivePath();
    QString first, second;
    {
      Archive local, remote(MakePostgresDialect());
      QVERIFY(local.open(path));
      first = AddSampleRecording(local, 1000, 3000);
      second = AddSampleRecording(local, 2000, 5000);
      QVERIFY(remote.open(server));  // the schema, for the trigger below
    }
    Admin admin(server.section(QStringLiteral("dbname="), -1));
    // Holds the insert of the second recording's 2500th reading.
    QVERIFY(admin.exec(
        QStringLiteral(
            "CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF NEW.number = 2500 AND NEW.recording_id = (SELECT id FROM recordings WHERE uuid = '%1')"
            " THEN PERFORM pg_sleep(600); END IF; RETURN NEW; END $$")
            .arg(second)));
    QVERIFY(admin.exec(QStringLiteral(
        "CREATE TRIGGER stall BEFORE INSERT ON readings FOR EACH ROW EXECUTE FUNCTION stall()")));

    QProcess sync;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARRESTER_ARCHIVE"), path);
    sync.setProcessEnvironment(env);
    sync.start(QStringLiteral(ARRESTER_CLI_PATH), {QStringLiteral("sync"), server});
    const QString stalled = QStringLiteral(
        "SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = current_database()");
    QDeadlineTimer deadline(60000);
    while (!admin.scalar(stalled).isValid() && !deadline.hasExpired()) QThread::msleep(20);
    QVERIFY2(admin.scalar(stalled).isValid(), "the sync never reached the second recording");
    QVERIFY(admin.scalar(QStringLiteral("SELECT pg_terminate_backend((%1))").arg(stalled)).toBool());
    QVERIFY(sync.waitForFinished(60000));
    QCOMPARE(sync.exitCode(), 3);
    const QString err = QString::fromUtf8(sync.readAllStandardError());
    QVERIFY2(err.count(QLatin1Char('\n')) == 1, qPrintable(err));

    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM recordings")).toLongLong(), 1);
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM readings")).toLongLong(), 3000);
    {
      Archive local;
      QVERIFY(local.open(path));
      QVERIFY(local.findEntry(first)->syncedMs.has_value());
      QVERIFY(!local.findEntry(second)->syncedMs.has_value());
    }
    QVERIFY(admin.exec(QStringLiteral("DROP TRIGGER stall ON readings")));
    const CliRun r = RunCli({"sync", server}, path);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("1 recording, 5,000 readings; 0 downloads, 0 groups; 1 already there\n"));
    QCOMPARE(admin.scalar(QStringLiteral("SELECT sum(reading_count) FROM recordings")).toLongLong(), 8000);
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM readings")).toLongLong(), 8000);
  }

  // Servers that cannot be used: each gives exit code 3 and one line in plain
  // words, writes nothing on the server, and changes nothing locally. The
  // right password from PGPASSWORD then works.
  void unusableServersAreRefused() {
    const QString path = archivePath();
    QString uuid;
    {
      Archive local;
      QVERIFY(local.open(path));
      uuid = AddSampleRecording(local, 1000, 20);
    }
    const QString port = ConnValue(ServerBase(), QStringLiteral("port"));
    const QString host = ConnValue(ServerBase(), QStringLiteral("host"));
    const QString writer = role(QStringLiteral("writer"), QStringLiteral("right"));
    const QString reader = role(QStringLiteral("reader"), QStringLiteral("right"));
    const QString owned = freshDatabase(writer);
    const QString ownedName = owned.section(QStringLiteral("dbname="), -1);
    const QString foreign = freshDatabase();
    const QString foreignName = foreign.section(QStringLiteral("dbname="), -1);
    const QString newer = freshDatabase();
    {
      Archive a(MakePostgresDialect());
      QVERIFY(a.open(newer));
      QSqlDatabase db = a.database();
      QVERIFY(MakePostgresDialect()->setSchemaVersion(db, Archive::kSchemaVersion + 1, nullptr));
    }
    const QString overTcp = QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(writer, port, ownedName);
    const QString withPassword =
        QStringLiteral("postgresql://%1:right@127.0.0.1:%2/%3").arg(writer, port, ownedName);
    const struct {
      QString server;
      QString password;
      QString says;
    } cases[] = {
        {QStringLiteral("host=127.0.0.1 port=1 dbname=x connect_timeout=5"), QString(),
         QStringLiteral("cannot reach the team server")},
        {overTcp, QStringLiteral("wrong"), QStringLiteral("password authentication failed")},
        {QStringLiteral("host=%1 port=%2 user=%3 dbname=%4").arg(host, port, reader, foreignName), QString(),
         QStringLiteral("does not let this user write")},
        {newer, QString(), QStringLiteral("is newer than this program")},
        {withPassword, QString(), QStringLiteral("PGPASSWORD")},
    };
    for (const auto &c : cases) {
      const CliRun r = RunCli({"sync", c.server}, path,
                              c.password.isEmpty() ? QStringList() : QStringList{"PGPASSWORD=" + c.password});
      QVERIFY2(r.exitCode == 3, qPrintable(c.server + ": " + r.err));
      QVERIFY2(r.err.contains(c.says) && r.err.count(QLatin1Char('\n')) == 1, qPrintable(r.err));
      QVERIFY(r.out.isEmpty());
    }
    Archive local;
    QVERIFY(local.open(path));
    QVERIFY(!local.findEntry(uuid)->syncedMs.has_value());
    Admin newerAdmin(newer.section(QStringLiteral("dbname="), -1));
    QCOMPARE(newerAdmin.scalar(QStringLiteral("SELECT count(*) FROM recordings")).toLongLong(), 0);
    Admin foreignAdmin(foreignName);
    QCOMPARE(foreignAdmin.scalar(QStringLiteral("SELECT to_regclass('recordings') IS NULL")).toBool(), true);

    const CliRun r = RunCli({"sync", overTcp}, path, {QStringLiteral("PGPASSWORD=right")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("1 recording, 20 readings; 0 downloads, 0 groups; 0 already there\n"));
  }

  // Two laptops sync to a new server at the same moment, one of them while
  // its recorder keeps adding readings to the recording being copied: both
  // make it (the schema is made once, under a lock), the growing recording
  // goes over as it stood when the sync began, and the next sync completes it.
  void syncWhileRecordingAndTwoFirstSyncsAtOnce() {
    const QString server = freshDatabase();
    const QString busy = archivePath(), quiet = archivePath();
    {
      Archive a, b;
      QVERIFY(a.open(busy) && b.open(quiet));
      QVERIFY(!AddSampleRecording(a, 1000, 20000).isEmpty());
      QVERIFY(!AddSampleRecording(b, 1500, 3000).isEmpty());
    }
    Recorder rec(busy);
    RecordingInfo info;
    info.portName = QStringLiteral("COM1");
    const QString growing = rec.beginRecording(info);
    qint64 appended = 0;
    auto append = [&](int n) {
      for (int i = 0; i < n; ++i, ++appended)
        rec.appendReading(SampleReading(appended), SampleTime(appended));
    };
    append(300);
    QVERIFY(rec.flush());
    // Readings keep coming faster than the recorder's batch while both run.
    QProcess p1, p2;
    testsupport::StartCli(p1, {"sync", server}, busy, {}, {QStringLiteral("PGPASSWORD")});
    testsupport::StartCli(p2, {"sync", server}, quiet, {}, {QStringLiteral("PGPASSWORD")});
    QDeadlineTimer deadline(120000);
    while ((p1.state() != QProcess::NotRunning || p2.state() != QProcess::NotRunning) &&
           !deadline.hasExpired()) {
      append(20);
      p1.waitForFinished(5);
      p2.waitForFinished(5);
    }
    const CliRun r1 = testsupport::FinishCli(p1, 1000), r2 = testsupport::FinishCli(p2, 1000);
    QVERIFY2(r1.exitCode == 0, qPrintable(r1.err));
    QVERIFY2(r2.exitCode == 0, qPrintable(r2.err));
    QVERIFY(r1.out.startsWith(QStringLiteral("2 recordings, ")));
    QCOMPARE(r2.out, QStringLiteral("1 recording, 3,000 readings; 0 downloads, 0 groups; 0 already there\n"));
    rec.endRecording();
    QVERIFY(rec.flush());

    const CliRun again = RunCli({"sync", server}, busy);
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    QVERIFY2(again.out.startsWith(QStringLiteral("1 recording, ")), qPrintable(again.out));
    Archive remote(MakePostgresDialect()), local;
    QVERIFY(remote.open(server) && local.open(busy));
    QCOMPARE(remote.findEntry(growing)->count, appended);
    const QString onServer = Contents(remote);
    for (const QString &entry : Contents(local).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      QVERIFY(onServer.contains(entry));
  }

  // One page of the recordings table is overwritten: list, the records
  // window and sync say the archive is damaged (exit 1) instead of showing
  // what comes before the page; sync copies nothing; check names the damage.
  void damagedArchiveIsReportedAndNothingCopied() {
    const QString path = archivePath();
    const int entries = 60;
    {
      Archive a;
      QVERIFY(a.open(path));
      for (int i = 0; i < entries; ++i) {
        QList<std::pair<qint64, ReadingGroup>> one{{SampleTime(i), SampleReading(i)}};
        RecordingInfo info;
        info.startedMs = 1000 + i;
        info.portName = QStringLiteral("COM1");
        info.label = QString(150, QLatin1Char('a' + i % 26));
        QVERIFY(!a.addRecording(info, one).isEmpty());
      }
    }
    QCOMPARE(RunCli({"check"}, path).out, QStringLiteral("ok\n"));
    {
      // The leftmost leaf of the recordings table (its oldest entries): the
      // listing, newest first, reads a good part of the table before it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadWrite));
      const QByteArray header = f.read(100);
      const int pageSize = (quint8(header[16]) << 8) | quint8(header[17]);
      int root = 0;
      {
        Archive a;
        QVERIFY(a.open(path, false));
        QSqlQuery q(a.database());
        QVERIFY(q.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'recordings'")) &&
                q.next());
        root = q.value(0).toInt();
      }
      QVERIFY(f.seek(qint64(root - 1) * pageSize));
      const QByteArray page = f.read(pageSize);
      QCOMPARE(quint8(page[0]), quint8(0x05));  // an interior page: the table spans several leaves
      const int firstCell = (quint8(page[12]) << 8) | quint8(page[13]);
      const quint32 leaf = (quint32(quint8(page[firstCell])) << 24) | (quint8(page[firstCell + 1]) << 16) |
                           (quint8(page[firstCell + 2]) << 8) | quint8(page[firstCell + 3]);
      QVERIFY(f.seek(qint64(leaf - 1) * pageSize));
      QCOMPARE(f.write(QByteArray(pageSize, '\xee')), qint64(pageSize));
    }

    const CliRun list = RunCli({"list"}, path);
    QCOMPARE(list.exitCode, 1);
    QVERIFY2(list.err.contains(QStringLiteral("malformed")), qPrintable(list.err));
    {
      Archive a;
      QVERIFY(a.open(path));
      RecordsModel model(a);
      QVERIFY(!model.Reload(QString()));
      QCOMPARE(model.rowCount(), 0);
      QCOMPARE(a.failure(), ArchiveFailure::Damaged);
    }
    const QString server = freshDatabase();
    for (const QStringList &args : {QStringList{"sync", "--dry-run", server}, QStringList{"sync", server}}) {
      const CliRun sync = RunCli(args, path);
      QCOMPARE(sync.exitCode, 1);
      QVERIFY2(sync.err.contains(QStringLiteral("damaged")) && sync.out.isEmpty(), qPrintable(sync.err));
    }
    Admin admin(server.section(QStringLiteral("dbname="), -1));
    QCOMPARE(admin.scalar(QStringLiteral("SELECT to_regclass('recordings') IS NULL")).toBool(), true);
    const CliRun check = RunCli({"check"}, path);
    QCOMPARE(check.exitCode, 1);
    QVERIFY2(check.err.contains(QStringLiteral("damaged")), qPrintable(check.err));
  }

  // Ctrl+C in the middle of a recording's copy ends the sync at once (the
  // server cancels the statement it waits for) and nothing of that entry
  // stays; a server that freezes is given up after --timeout (exit 3); and
  // Ctrl+C during an export leaves no file.
  void interruptedOrFrozenSyncAndInterruptedExport() {
    const QString server = freshDatabase();
    const QString path = archivePath();
    QString second;
    {
      Archive local, remote(MakePostgresDialect());
      QVERIFY(local.open(path));
      QVERIFY(!AddSampleRecording(local, 1000, 300).isEmpty());
      second = AddSampleRecording(local, 2000, 300000);
      QVERIFY(remote.open(server));
    }
    Admin admin(server.section(QStringLiteral("dbname="), -1));
    QVERIFY(admin.exec(
        QStringLiteral("CREATE FUNCTION stall() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                       " IF NEW.number = 2500 THEN PERFORM pg_sleep(600); END IF; RETURN NEW; END $$")));
    QVERIFY(admin.exec(QStringLiteral(
        "CREATE TRIGGER stall BEFORE INSERT ON readings FOR EACH ROW EXECUTE FUNCTION stall()")));
    const QString stalled = QStringLiteral(
        "SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = current_database()");
    auto waitForStall = [&] {
      QDeadlineTimer deadline(60000);
      while (!admin.scalar(stalled).isValid() && !deadline.hasExpired()) QThread::msleep(20);
      return admin.scalar(stalled).isValid();
    };

    QProcess sync;
    testsupport::StartCli(sync, {"sync", server}, path, {}, {QStringLiteral("PGPASSWORD")});
    QVERIFY2(waitForStall(), "the sync never reached the stalled reading");
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(sync.processId()), SIGINT);
    CliRun r = testsupport::FinishCli(sync, 30000);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(r.err.contains(QStringLiteral("interrupted")) && r.err.count(QLatin1Char('\n')) == 1,
             qPrintable(r.err));
    // The first recording went over whole; nothing of the second stayed.
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM recordings")).toLongLong(), 1);
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM readings")).toLongLong(), 300);

    // The server process serving the sync stops dead: it answers nothing,
    // not even its own statement timeout.
    testsupport::StartCli(sync, {"sync", "--timeout", "2", server}, path, {}, {QStringLiteral("PGPASSWORD")});
    QVERIFY2(waitForStall(), "the sync never reached the stalled reading");
    const qint64 backend = admin.scalar(stalled).toLongLong();
    QVERIFY(::kill(pid_t(backend), SIGSTOP) == 0);
    clock.restart();
    r = testsupport::FinishCli(sync, 30000);
    ::kill(pid_t(backend), SIGCONT);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(r.err.contains(QStringLiteral("did not answer within 2 s")), qPrintable(r.err));
    admin.scalar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
    QCOMPARE(admin.scalar(QStringLiteral("SELECT count(*) FROM readings")).toLongLong(), 300);
    {
      Archive local;
      QVERIFY(local.open(path));
      QVERIFY(!local.findEntry(second)->syncedMs.has_value());
    }

    const QString csv = dir_.filePath(QStringLiteral("export-%1.csv").arg(++made_));
    QProcess exporter;
    testsupport::StartCli(exporter, {"export", second.left(8), "--csv", csv}, path);
    // Interrupted once it has the file it writes open (a file without a
    // name until it is complete, or one beside the target).
    const QString fds = QStringLiteral("/proc/%1/fd").arg(exporter.processId());
    auto writing = [&] {
      for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        if (target.startsWith(dir_.path()) && !target.contains(QStringLiteral(".sqlite"))) return true;
      }
      return false;
    };
    QDeadlineTimer deadline(30000);
    while (!writing() && exporter.state() != QProcess::NotRunning && !deadline.hasExpired())
      QThread::msleep(1);
    ::kill(pid_t(exporter.processId()), SIGINT);
    r = testsupport::FinishCli(exporter, 30000);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(
        QDir(dir_.path()).entryList({QFileInfo(csv).fileName() + QStringLiteral("*")}, QDir::Files).isEmpty(),
        qPrintable(QDir(dir_.path()).entryList().join(' ')));
  }
};

QTEST_GUILESS_MAIN(TeamSyncTest)
#include "test_team_sync.moc"
