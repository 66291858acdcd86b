#pragma once

// Test entry point: every test process gets fresh, private HOME and XDG folders (so the
// preferences store, application data and Downloads are throw-away), the offscreen Qt
// platform and OpenAL Soft's null backend, all set before Qt or OpenAL read them.

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace TestEnv {

inline QTemporaryDir &home()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/blorptest-XXXXXX"));
    return dir;
}

inline void prepare()
{
    const QByteArray root = home().path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    qputenv("XDG_RUNTIME_DIR", root + "/.runtime");
    QDir().mkpath(QString::fromUtf8(root + "/.runtime"));
    QFile::setPermissions(QString::fromUtf8(root + "/.runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ALSOFT_DRIVERS") && qEnvironmentVariableIsEmpty("ALSOFT_CONF"))
        qputenv("ALSOFT_DRIVERS", "null");
}

} // namespace TestEnv

#define BLORP_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        TestEnv::prepare();                                                                                  \
        QApplication app(argc, argv);                                                                        \
        QCoreApplication::setOrganizationName(QStringLiteral("Blorptastic"));                                \
        QCoreApplication::setApplicationName(QStringLiteral("Blorptastic"));                                 \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
