package dovrel.mod;

import java.util.Collections;
import java.util.List;
import java.util.Properties;

/** The wait mode's "/go" questions. */
public final class GoTest {
  private GoTest() {}

  public static void main(String[] args) throws Exception {
    Game.Screen title = new FakeGame.FakeScreen("title");
    Object[][] table = {
      // answers, pending action, HOST, questions asked, actions
      {new String[] {"wait", "world My World\n"}, "open world My World, back to title", true, 2, ""},
      {new String[] {"server play.example.net:25570"}, "connect play.example.net:25570|play.example.net:25570 from title", false, 1, ""},
      {new String[] {"quit"}, null, false, 1, "execute,stop"},
      {new String[] {"none"}, null, false, 1, ""},
      {new String[] {""}, null, false, 1, ""},
      {new String[] {"World Castle"}, null, false, 1, ""},
      {new String[] {"world "}, null, false, 1, ""},
      {new String[] {"world ."}, null, false, 1, ""},
      {new String[] {"world .."}, null, false, 1, ""},
      {new String[] {"world ../x"}, null, false, 1, ""},
      {new String[] {"world a\\b"}, null, false, 1, ""},
      // A failure ends it (the question and the client's retry are hung up on).
      {new String[] {"wait", null, "world Late"}, null, false, 3, ""},
      {Collections.nCopies(25, "wait").toArray(new String[0]), null, false, 20, ""},
    };
    for (Object[] row : table) {
      String[] answers = (String[]) row[0];
      DovrelModClient.readProperties(new Properties());
      FakeGame game = new FakeGame();
      try (FakeListener l = new FakeListener()) {
        for (String a : answers) {
          if (a == null) {
            l.answerGoHangUp();
          } else {
            l.answerGo(a);
          }
        }
        DovrelModClient.askWhereToGo(title);
        String what = java.util.Arrays.toString(java.util.Arrays.copyOf(answers, Math.min(3, answers.length)));
        Runnable go = DovrelModClient.pendingGo.getAndSet(null);
        if (go != null) go.run();
        String action = go == null ? null : game.actions.remove(game.actions.size() - 1);
        Check.eq(row[1], action, "pending " + what);
        Check.eq(row[2], DovrelModClient.HOST, "HOST " + what);
        Check.eq(row[3], l.await(0).size(), "questions " + what);
        Check.eq(row[4], String.join(",", game.actions), "actions " + what);
      }
    }

    // Nobody listening: one failed question, and the game stays.
    DovrelModClient.readProperties(new Properties());
    FakeGame game = new FakeGame();
    DovrelModClient.PORT = "1";
    DovrelModClient.askWhereToGo(title);
    Check.eq(null, DovrelModClient.pendingGo.get(), "refused: nothing to do");
    Check.eq(List.of(), game.actions, "refused: no action");

    // The screen handler starts the questions on a daemon thread, once.
    try (FakeListener l = new FakeListener()) {
      l.answerGo("world Castle");
      DovrelModClient.waitForGo = true;
      DovrelModClient.onScreenInit(title);
      DovrelModClient.onScreenInit(title);
      long until = System.currentTimeMillis() + 5000;
      while (DovrelModClient.pendingGo.get() == null && System.currentTimeMillis() < until) {
        Thread.sleep(10);
      }
      Check.yes(DovrelModClient.pendingGo.get() != null, "answered on the dovrel-go thread");
      // The title report is sent without waiting for it, so it may still be
      // on its way after the question has been answered.
      l.await(2);
      Check.same(List.of("/ready?at=title", "/go"), l.settle(), "title once, one question");
      // The tick hands it to the game thread once the game has loaded.
      game.loaded = false;
      DovrelModClient.onTick();
      Check.eq(List.of(), game.actions, "waits for the game to load");
      game.loaded = true;
      game.overlay = true;
      DovrelModClient.onTick();
      Check.eq(List.of(), game.actions, "waits for the overlay");
      game.overlay = false;
      DovrelModClient.onTick();
      Check.eq(List.of("open world Castle, back to title"), game.actions, "opened");
      Check.yes(DovrelModClient.HOST, "hosts the world it opened");
    }
    Check.done();
  }
}
