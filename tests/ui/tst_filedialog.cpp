#include "filedialog.h"
#include "modal.h"
#include "uitestutil.h"

#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>

class TestFileDialog : public QObject {
    Q_OBJECT

    // What the dialog lists for the file once its folder is read, or -1 when
    // the folder is never read.
    static qint64 listedsize(TFileDialog &component, const QString &folder, const QString &file)
    {
        qint64 listed = -1;
        setmodalanswer([&](QDialog *d) {
            auto *model = d->findChild<QFileSystemModel *>();
            if (!model)
                return int(QDialog::Rejected);
            bool loaded = false;
            connect(model, &QFileSystemModel::directoryLoaded, d,
                    [&](const QString &path) { loaded = loaded || path == folder; });
            if (QTest::qWaitFor([&] { return loaded; }))
                listed = model->size(model->index(file));
            return int(QDialog::Rejected);
        });
        component.Execute();
        setmodalanswer({});
        return listed;
    }

private slots:
    // A file that grew after the dialog first listed its folder, as a file
    // being written does, is listed with its size when the dialog opens again.
    void sizeatopening()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("recording.ogg"));
        QVERIFY(writeall(file, QByteArray()));
        QWidget owner;
        auto *component = new TFileDialog(&owner, QFileDialog::AcceptOpen);
        component->setInitialDir(dir.path());
        QCOMPARE(listedsize(*component, dir.path(), file), 0);
        const QByteArray content(5 * 1024 * 1024, 'x');
        QVERIFY(writeall(file, content));
        QCOMPARE(listedsize(*component, dir.path(), file), content.size());
    }
};

QTEST_MAIN(TestFileDialog)
#include "tst_filedialog.moc"
