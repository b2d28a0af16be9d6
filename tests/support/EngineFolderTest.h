#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FuncObjects.h"

// A test of the engine alone: a program folder of its own, for the log and
// Config/, the service objects made afresh, and a work folder.
class EngineFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_program.isValid());
        TAppFunc::SetAppPathOverride(m_program.path());
        CreateFuncObjects();
    }
    void TearDown() override { TAppFunc::SetAppPathOverride(QString()); }

    QString AppFolder() const { return m_program.path() + QLatin1Char('/'); }

    QTemporaryDir m_program;
    QTemporaryDir m_work;
};
