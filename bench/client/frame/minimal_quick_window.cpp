// The floor Qt itself sets for a start-up: a QGuiApplication with one Qt Quick
// window the size of the client's, a background and a line of text, from QML
// compiled into the program. The start-up benchmark starts it the same way as
// marlune_app and times both to their first frame swapped.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(QByteArrayLiteral(R"(import QtQuick
Window {
    width: 1280
    height: 800
    visible: true
    color: "#121316"
    Text {
        anchors.centerIn: parent
        text: "Marlune"
        color: "white"
        font.pixelSize: 28
    }
}
)"));
  if (engine.rootObjects().isEmpty()) {
    return 1;
  }
  return app.exec();
}
