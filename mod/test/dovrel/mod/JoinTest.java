package dovrel.mod;

import java.util.List;
import java.util.Properties;

/** Joining and leaving: stages, the server, publishing, closing a shared game. */
public final class JoinTest {
  private JoinTest() {}

  static Game.ServerEntry entry(String name, String address, boolean lan, boolean realm) {
    return new Game.ServerEntry() {
      @Override
      public String name() {
        return name;
      }

      @Override
      public String address() {
        return address;
      }

      @Override
      public boolean isLan() {
        return lan;
      }

      @Override
      public boolean isRealm() {
        return realm;
      }
    };
  }

  public static void main(String[] args) throws Exception {
    Object[][] servers = {
      {entry("Our Server", "play.example.net:25570", false, false),
       "/server?addr=play.example.net%3A25570&name=Our+Server"},
      {entry("", "play.example.net", false, false), "/server?addr=play.example.net&name="},
      {entry(null, "play.example.net", false, false), "/server?addr=play.example.net&name="},
      {entry("LAN World", "192.168.1.20:51000", true, false), "/server"},
      {entry("Realm", "realm.example", false, true), "/server"},
      {entry("No address", "", false, false), "/server"},
      {entry("No address", null, false, false), "/server"},
      {null, "/server"},
    };
    for (Object[] row : servers) {
      DovrelModClient.readProperties(new Properties());
      new FakeGame();
      try (FakeListener l = new FakeListener()) {
        DovrelModClient.onJoin((Game.ServerEntry) row[0]);
        Check.same(List.of("/ready?at=server", row[1]), l.await(2), "join " + row[1]);
        Check.yes(DovrelModClient.joined, "joined");
      }
    }

    // The own world, hosted: published, then told.
    for (boolean works : new boolean[] {true, false}) {
      DovrelModClient.readProperties(new Properties());
      DovrelModClient.HOST = true;
      FakeGame game = new FakeGame();
      game.server = game.new FakeServer();
      game.server.publishWorks = works;
      try (FakeListener l = new FakeListener()) {
        DovrelModClient.onJoin(entry("ignored", "x.example", false, false));
        String stage = works ? "/ready?at=opened" : "/ready?at=open_failed";
        Check.same(List.of("/ready?at=world", "/server", stage), l.await(3), "hosted " + works);
        Check.eq(List.of("execute", "publish"), game.actions, "published on the game thread");
        game.actions.clear();
        DovrelModClient.openToOthers();
        Check.eq(works ? List.of() : List.of("publish"), game.actions, "published once");
      }
    }

    // Leaving a shared world closes the game once nothing is loaded.
    for (boolean shared : new boolean[] {true, false}) {
      Properties p = new Properties();
      p.setProperty("dovrel.shared", String.valueOf(shared));
      DovrelModClient.readProperties(p);
      FakeGame game = new FakeGame().inWorld();
      try (FakeListener l = new FakeListener()) {
        DovrelModClient.onJoin(null);
        DovrelModClient.onLeave();
        game.level = false;
        game.own = null;
        DovrelModClient.onTick();
        Check.eq(shared ? List.of("stop") : List.of(), game.actions, "shared " + shared);
        l.await(3);
      }
    }
    // Leaving before any join never closes it.
    Properties p = new Properties();
    p.setProperty("dovrel.shared", "true");
    DovrelModClient.readProperties(p);
    new FakeGame();
    DovrelModClient.onLeave();
    Check.yes(!DovrelModClient.quitWhenIdle, "not joined: stays");
    Check.done();
  }
}
