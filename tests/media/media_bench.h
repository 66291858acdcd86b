#pragma once

// What every media test class holds: the calling screen, its prompts, the import and export
// operations as the developer-mode screen calls them, and a fresh set of folders per test.

#include "media/media_fixtures.h"
#include "media/media_manager.h"

#include <QCoro/QCoroTask>

#include <memory>

class MediaBench
{
protected:
    std::unique_ptr<QObject> context; // the calling screen
    std::shared_ptr<MediaFixtures::FakePrompts> prompts;
    QString noPrivateMounts; // why the small-disk tests cannot run, if they cannot

    // Call before any worker thread exists, so that they all share the private mounts.
    void enterMounts() { noPrivateMounts = MediaFixtures::enterPrivateMounts(); }

    void resetFolders()
    {
        using namespace MediaFixtures;
        QDir(appData()).removeRecursively();
        QDir(downloadsDir()).removeRecursively();
        QDir(archivesDir()).removeRecursively();
        QDir().mkpath(downloadsDir());
        context = std::make_unique<QObject>();
        prompts = std::make_shared<FakePrompts>();
    }

    bool import(const QString &archive)
    {
        prompts->pickAnswer = archive;
        return QCoro::waitFor(blorp::MediaManager::loadMediaFromZip(context.get(), prompts));
    }
    bool save() { return QCoro::waitFor(blorp::MediaManager::saveMediaToZip(context.get(), prompts)); }

    static QStringList mediaFiles()
    {
        return QDir(MediaFixtures::mediaDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static QString importReport(int imported, int skipped = 0)
    {
        QString text = QStringLiteral("Successfully imported %1 audio files.").arg(imported);
        if (skipped)
            text += QStringLiteral("\nSkipped %1 files that could not be read.").arg(skipped);
        return text;
    }

    static QByteArray audio(const QString &name) { return "sound of " + name.toUtf8(); }
};
