// Where a test finds the programs it starts and the files of the source tree,
// looked up when it runs rather than built into it, so that the same objects
// serve every checkout (the compiler cache then hits across clones).
#pragma once

#include <QFileInfo>
#include <QString>

namespace qta::test {

// A program of the build: every binary lands in the build's bin/, beside the
// running test (usable before a QCoreApplication exists).
inline QString binPath(const QString& name) {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + u'/' + name;
}

// A file of the source tree a test starts or reads (a helper script, a
// packaged file): the build copies each beside the programs (the target
// test_helpers in tests/CMakeLists.txt), so that a test run by hand finds it
// as under ctest. A missing one is named here; the test's own check fails.
inline QString helperPath(const QString& name) {
    const QString path = binPath(name);
    if (!QFileInfo::exists(path))
        qWarning("test helper %s is missing (the build target test_helpers copies it)",
                 qPrintable(path));
    return path;
}

} // namespace qta::test
