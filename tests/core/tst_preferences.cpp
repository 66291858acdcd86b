#include "core/preferences.h"
#include "test_env.h"

#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace blorp;

// Saving a value the store already holds leaves the file alone: QSettings rewrites the whole
// file for any change, and the file holds the waveform cache too. A rewrite replaces the file,
// so the file's inode tells whether one happened.
class TestPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    int files = 0;

    static ino_t inodeOf(const QString &path)
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }

private slots:
    void writesOnlyAChangedValue_data()
    {
        QTest::addColumn<QVariant>("first");
        QTest::addColumn<QVariant>("second");
        QTest::newRow("text") << QVariant(QStringLiteral("Speakers"))
                              << QVariant(QStringLiteral("Headphones"));
        QTest::newRow("empty text") << QVariant(QString()) << QVariant(QStringLiteral("Speakers"));
        QTest::newRow("boolean") << QVariant(false) << QVariant(true);
        QTest::newRow("real") << QVariant(0.5) << QVariant(0.25);
        QTest::newRow("integer") << QVariant(3) << QVariant(4);
        QTest::newRow("rectangle") << QVariant(QRect(8, 40, 784, 752)) << QVariant(QRect(8, 40, 784, 700));
        QTest::newRow("text list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                   << QVariant(QStringList{QStringLiteral("a")});
    }
    void writesOnlyAChangedValue()
    {
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        const QString path = folder.filePath(QStringLiteral("prefs-%1.conf").arg(++files));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("other"), QStringLiteral("kept"));
            Preferences::set(settings, QStringLiteral("group/key"), first);
        }
        const ino_t written = inodeOf(path);
        QVERIFY(written != 0);

        {
            // As read back from the file, where most values come back as text.
            QSettings settings(path, QSettings::IniFormat);
            Preferences::set(settings, QStringLiteral("group/key"), first);
        }
        QCOMPARE(inodeOf(path), written);

        {
            QSettings settings(path, QSettings::IniFormat);
            Preferences::set(settings, QStringLiteral("group/key"), second);
        }
        QVERIFY(inodeOf(path) != written);
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("group/key")).toString(), second.toString());
        QCOMPARE(settings.value(QStringLiteral("group/key")).toRect(), second.toRect());
        QCOMPARE(settings.value(QStringLiteral("other")).toString(), QStringLiteral("kept"));
    }

    void removesOnlyAKeyThatIsThere()
    {
        const QString path = folder.filePath(QStringLiteral("prefs-%1.conf").arg(++files));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("other"), QStringLiteral("kept"));
        }
        const ino_t written = inodeOf(path);
        {
            QSettings settings(path, QSettings::IniFormat);
            Preferences::remove(settings, QStringLiteral("shortcuts"));
        }
        QCOMPARE(inodeOf(path), written);
        {
            QSettings settings(path, QSettings::IniFormat);
            Preferences::remove(settings, QStringLiteral("other"));
        }
        QVERIFY(inodeOf(path) != written);
        QVERIFY(!QSettings(path, QSettings::IniFormat).contains(QStringLiteral("other")));
    }
};

BLORP_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
