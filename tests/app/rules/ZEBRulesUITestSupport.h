/*
 * Gives every rules test the same starting point and puts the shared state back afterwards. SetUp
 * clears the stored rule lists, sends alert sounds to a counter and installs the virtual clock;
 * TearDown destroys leftover windows before it gives clock and sound handler back. The static
 * helpers write desktop entries, scripts and archived rule lists at the paths and under the
 * defaults keys that the application code itself reports. A derived fixture that overrides SetUp
 * or TearDown has to call the ones here as well.
 */
#pragma once

#include "model/ZEBCorvaneCommons.h"
#include "model/rules/ZEBRule.h"
#include "model/rules/ZEBRulesFile.h"
#include "platform/archive/ZEBKeyedArchiver.h"
#include "platform/defaults/ZEBDefaults.h"
#include "platform/dispatch/ZEBVirtualClock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

// Rules UI tests: a fixture XDG data folder with installed applications and
// the Scripts folder, both rule lists empty, the virtual clock, and the beeps
// and sounds counted.
class RulesUITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (ZEBRuleBaseType type : {ZEBRuleBaseTypeLinks, ZEBRuleBaseTypeFinishedDownloads})
            ZEBDefaults::standard().removeObject(ZEBRule::defaultsKeyForBaseType(type));
        ZEBCorvaneCommons::setAlertSoundHandler([this] { ++beeps; });
        clock.install();
    }
    void TearDown() override
    {
        // Guarded pointers, because deleting one window may destroy another in the list; that
        // entry then reads null and deleting it does nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // Windows that have a parent are left to the parent's destructor, so they are not
            // deleted twice.
            if (!widget->parentWidget())
                windows << widget;
        }
        for (const QPointer<QWidget> &widget : windows)
            delete widget.data();
        // Events posted while the windows went are delivered while the virtual clock is still
        // installed.
        QApplication::processEvents();
        clock.uninstall();
        // The handler captures this fixture, so it must not outlive it.
        ZEBCorvaneCommons::setAlertSoundHandler(nullptr);
    }

    static QString dataHome() { return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation); }

    static void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // A failed assertion leaves only this function: installScript, for example, still returns
        // its path, with the failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        if (executable)
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    // An installed application; with mimeTypes it is also their default.
    static QString installApplication(const QString &id, const QString &name, const QStringList &mimeTypes = {})
    {
        const QString path = dataHome() + QStringLiteral("/applications/") + id + QStringLiteral(".desktop");
        // Each type ends in a semicolon: text/html and text/plain give
        // "MimeType=text/html;text/plain;".
        writeFile(path, "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=/bin/true %u\nMimeType="
                            + mimeTypes.join(QLatin1Char(';')).toUtf8() + ";\n");
        return path;
    }

    static QString installScript(const QString &name)
    {
        const QString path = ZEBRulesFile::scriptsFolderPath() + QLatin1Char('/') + name;
        writeFile(path, "#!/bin/sh\nexit 0\n", true);
        return path;
    }

    static ZEBRulePtr appRule(ZEBRuleType type, const QString &attribute, const QString &target)
    {
        return ZEBRule::ruleWithType(type, attribute, QUrl::fromLocalFile(target));
    }

    static void storeRules(ZEBRuleBaseType baseType, const std::vector<ZEBRulePtr> &rules)
    {
        std::vector<ZEBCodingPtr> objects(rules.begin(), rules.end());
        ZEBDefaults::standard().setData(ZEBRule::defaultsKeyForBaseType(baseType), ZEBKeyedArchiver::archivedData(objects));
    }

    static QStringList attributes(ZEBRuleBaseType baseType)
    {
        QStringList list;
        for (const ZEBRulePtr &rule : ZEBRule::rulesForBaseType(baseType))
            list << rule->ruleAttribute();
        return list;
    }

    // Tests each top-level widget itself, or else only its first descendant of type T. If that one
    // is hidden or has another name, the search moves on to the next window. Returns null when
    // nothing fits.
    template <typename T> static T *findShown(const QString &name = QString())
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *found = qobject_cast<T *>(widget);
            if (!found)
                found = widget->findChild<T *>();
            if (found && found->isVisible() && (name.isEmpty() || found->objectName() == name))
                return found;
        }
        return nullptr;
    }

    // Pending main-queue hops delivered without moving time.
    void settle() { clock.runDue(); QApplication::processEvents(); clock.runDue(); }

    ZEBVirtualClock clock;
    int beeps = 0;
};
