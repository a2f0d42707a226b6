package dovrel.mod;

import java.util.List;
import java.util.Properties;
import java.util.UUID;

/** Counting the players near the own player, and reporting the counts. */
public final class NearTest {
  private NearTest() {}

  public static void main(String[] args) throws Exception {
    DovrelModClient.readProperties(new Properties());
    FakeGame game = new FakeGame().inWorld();
    FakeGame.FakePlayer close = new FakeGame.FakePlayer(FakeGame.player(1), 6.0, 64, 0);
    FakeGame.FakePlayer far = new FakeGame.FakePlayer(FakeGame.player(2), 6.01, 64, 0);
    FakeGame.FakePlayer diagonal = new FakeGame.FakePlayer(FakeGame.player(3), 3, 67, 3); // 27 < 36
    FakeGame.FakePlayer watcher = new FakeGame.FakePlayer(FakeGame.player(4), 1, 64, 0);
    watcher.spectator = true;
    // A name-based UUID (version 3), as offline players have.
    FakeGame.FakePlayer offline =
        new FakeGame.FakePlayer(UUID.nameUUIDFromBytes("OfflinePlayer:x".getBytes()), 1, 64, 0);
    game.players.addAll(List.of(close, far, diagonal, watcher, offline));

    DovrelModClient.countNear();
    DovrelModClient.countNear();
    Check.eq(2, DovrelModClient.near.size(), "only the near, not spectators or v3");
    Check.eq(2, DovrelModClient.near.get(close.id), "6.0 blocks counts");
    Check.eq(null, DovrelModClient.near.get(far.id), "6.01 blocks does not");
    Check.eq(2, DovrelModClient.near.get(diagonal.id), "squared distance in 3D");

    // An own player who is a spectator counts nothing.
    game.own.spectator = true;
    DovrelModClient.countNear();
    Check.eq(2, DovrelModClient.near.get(close.id), "spectator own player");
    game.own.spectator = false;

    // Sixty players at most; those known keep counting.
    game.players.clear();
    game.players.add(close);
    for (int i = 10; i < 70; i++) game.players.add(new FakeGame.FakePlayer(FakeGame.player(i), 1, 64, 1));
    DovrelModClient.countNear();
    Check.eq(60, DovrelModClient.near.size(), "60 players counted");
    Check.eq(3, DovrelModClient.near.get(close.id), "a known player keeps growing");
    Check.eq(null, DovrelModClient.near.get(FakeGame.player(68)), "the 61st is not counted");
    Check.eq(1, DovrelModClient.near.get(FakeGame.player(67)), "the 60th is");

    try (FakeListener l = new FakeListener()) {
      DovrelModClient.near.clear();
      game.players.clear();
      game.players.addAll(List.of(close, diagonal));
      DovrelModClient.countNear();
      DovrelModClient.countNear();
      DovrelModClient.countNear();
      String a = close.id.toString().replace("-", "");
      String b = diagonal.id.toString().replace("-", "");
      // Leaving: the counts, then the bare "/server" once they have gone out.
      DovrelModClient.onLeave();
      Check.eq(List.of("/near?who=" + a + "%3A3%2C" + b + "%3A3", "/server"), l.await(2), "leave");
      Check.yes(DovrelModClient.near.isEmpty(), "counts cleared");
      l.clear();
      DovrelModClient.onLeave(); // no counts: straight to "/server"
      Check.eq(List.of("/server"), l.await(1), "leave without counts");
      Check.yes(!DovrelModClient.quitWhenIdle, "not shared: the game stays");

      // Ticks: a sample every 20, a report every 1200.
      l.clear();
      for (int i = 0; i < 1199; i++) DovrelModClient.onTick();
      Check.eq(59, DovrelModClient.near.get(close.id), "59 samples in 1199 ticks");
      Check.eq(List.of(), l.settle(), "nothing told before 1200 ticks");
      DovrelModClient.onTick();
      Check.eq(List.of("/near?who=" + a + "%3A60%2C" + b + "%3A60"), l.await(1), "told at 1200");
    }
    Check.done();
  }
}
