package dovrel.mod;

import java.util.List;
import java.util.Properties;

/** The tick handler's steps in order, the new-world form and the screens. */
public final class TickTest {
  private TickTest() {}

  static final class Form implements Game.NewWorldForm {
    final StringBuilder done = new StringBuilder();

    @Override
    public void setName(String name) {
      done.append("name ").append(name).append(';');
    }

    @Override
    public void setCreative() {
      done.append("creative;");
    }

    @Override
    public void setSurvival() {
      done.append("survival;");
    }
  }

  static void start(String... kv) {
    Properties p = new Properties();
    for (int i = 0; i < kv.length; i += 2) p.setProperty(kv[i], kv[i + 1]);
    DovrelModClient.readProperties(p);
  }

  public static void main(String[] args) throws Exception {
    // One tick: open the form, press create, run the pending action, in order.
    start("dovrel.newworld", "true", "dovrel.newworld.make", "true");
    FakeGame game = new FakeGame();
    game.screen = new FakeGame.FakeScreen("title");
    DovrelModClient.pendingGo.set(() -> game.actions.add("go"));
    DovrelModClient.onTick();
    Check.eq(List.of("open create world, back to title", "create", "go"), game.actions, "tick order");
    DovrelModClient.onTick();
    Check.eq(3, game.actions.size(), "each once");

    // Not before the game has loaded, nor under an overlay, nor off the title.
    start("dovrel.newworld", "true");
    FakeGame g2 = new FakeGame();
    g2.screen = new FakeGame.FakeScreen("title");
    g2.loaded = false;
    DovrelModClient.onTick();
    g2.loaded = true;
    g2.overlay = true;
    DovrelModClient.onTick();
    g2.overlay = false;
    g2.screen = new FakeGame.FakeScreen("pause");
    DovrelModClient.onTick();
    Check.eq(List.of(), g2.actions, "waits for the title");
    g2.screen = new FakeGame.FakeScreen("title");
    DovrelModClient.onTick();
    Check.eq(List.of("open create world, back to title"), g2.actions, "then opens");

    // Create waits until the form has taken the name.
    start("dovrel.newworld.make", "true", "dovrel.newworld.name", "Castle",
        "dovrel.newworld.mode", "creative");
    FakeGame g3 = new FakeGame();
    g3.screen = g3.new CreateScreen();
    DovrelModClient.onTick();
    Check.eq(List.of(), g3.actions, "name not applied yet");
    Form form = new Form();
    DovrelModClient.fillNewWorld(form);
    Check.eq("name Castle;creative;", form.done.toString(), "form filled");
    Form again = new Form();
    DovrelModClient.fillNewWorld(again);
    Check.eq("", again.done.toString(), "filled once per run");
    DovrelModClient.onTick();
    Check.eq(List.of("create"), g3.actions, "then created");

    String[][] modes = {
      {"creative", "name W;creative;"}, {"survival", "name W;survival;"},
      {"Creative", "name W;"}, {"hardcore", "name W;"}, {"", "name W;"},
    };
    for (String[] m : modes) {
      start("dovrel.newworld.name", "W", "dovrel.newworld.mode", m[0]);
      Form f = new Form();
      DovrelModClient.fillNewWorld(f);
      Check.eq(m[1], f.done.toString(), "mode " + m[0]);
    }
    start("dovrel.newworld.name", "  ", "dovrel.newworld.mode", "survival");
    Form blank = new Form();
    DovrelModClient.fillNewWorld(blank);
    Check.eq("survival;", blank.done.toString(), "a blank name is left alone");
    start();
    Form none = new Form();
    DovrelModClient.fillNewWorld(none);
    Check.eq("", none.done.toString(), "no name property: untouched");

    // Quit when idle ends the tick: no counting or battery after it.
    start("dovrel.host", "true");
    FakeGame g4 = new FakeGame();
    DovrelModClient.quitWhenIdle = true;
    g4.server = g4.new FakeServer();
    DovrelModClient.onTick();
    Check.eq(List.of(), g4.actions, "a server still runs");
    g4.server = null;
    DovrelModClient.onTick();
    DovrelModClient.onTick();
    Check.eq(List.of("stop"), g4.actions, "stops once when idle");
    Check.eq(0L, DovrelModClient.ticks, "the stopping tick counts nothing");

    // The screen handler: the Invite button with "dovrel.invite" only.
    try (FakeListener l = new FakeListener()) {
      for (boolean invite : new boolean[] {false, true}) {
        start("dovrel.invite", String.valueOf(invite));
        DovrelModClient.PORT = String.valueOf(l.port());
        FakeGame g5 = new FakeGame();
        FakeGame.FakeScreen pause = new FakeGame.FakeScreen("pause");
        DovrelModClient.onScreenInit(pause); // no integrated server
        g5.server = g5.new FakeServer();
        g5.server.name = "Our World";
        DovrelModClient.onScreenInit(new FakeGame.FakeScreen("create"));
        DovrelModClient.onScreenInit(pause);
        Check.eq(invite ? List.of("Invite 343,4 80x20") : List.of(), pause.buttons, "button " + invite);
        if (invite) {
          pause.presses.get(0).run();
          Check.eq(List.of("/invite?world=Our+World"), l.await(1), "invite told");
        }
      }
    }
    Check.done();
  }
}
