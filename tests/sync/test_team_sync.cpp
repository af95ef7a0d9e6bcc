// The archive on a real PostgreSQL server and the sync to it, end to end:
// one table of archive cases run on both engines (bulk copying included); arrester-cli sync copying
// once, completing a grown recording and carrying labels both ways; a
// connection killed in the middle of a recording; servers that cannot be
// used (unreachable, wrong password, read-only role, newer schema).
//
// The server is named by ARRESTER_TEST_PG (scripts/test starts one); without
// it these tests fail, they never skip.
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <unistd.h>

#include "archive/archive.h"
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
    QCOMPARE(newer.failure(), ArchiveFailure::NotAnArchive);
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
};

QTEST_GUILESS_MAIN(TeamSyncTest)
#include "test_team_sync.moc"
