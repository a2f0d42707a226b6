package dovrel.mod;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Properties;

/** The host's battery check over fake power-supply trees. */
public final class BatteryTest {
  private BatteryTest() {}

  static Path tree(String name, String capacity, String status) throws Exception {
    Path root = Files.createTempDirectory("power");
    Files.createDirectories(root.resolve("AC"));
    Files.writeString(root.resolve("AC/online"), "0\n");
    if (name != null) {
      Path bat = Files.createDirectories(root.resolve(name));
      if (capacity != null) Files.writeString(bat.resolve("capacity"), capacity);
      Files.writeString(bat.resolve("status"), status);
    }
    return root;
  }

  public static void main(String[] args) throws Exception {
    String low = "chat Battery at 14%. Plug in, or My World saves and closes at 5%.";
    String empty = "chat Battery almost empty. Saving My World and closing.";
    Object[][] table = {
      // tree, requests, actions, quitWhenIdle
      {tree("BAT0", "14\n", "Discharging\n"), List.of("/battery?level=14"), List.of(low), false},
      {tree("BAT1", " 5 ", "Discharging"), List.of("/battery?level=5&saving=1"),
       List.of(empty, "leave with saving"), true},
      {tree("BAT0", "5", "Charging\n"), List.of(), List.of(), false},
      {tree("BAT0", "40", "Discharging"), List.of(), List.of(), false},
      {tree(null, null, null), List.of(), List.of(), false},
      {tree("BAT0", "lots", "Discharging"), List.of(), List.of(), false},
      {tree("BAT0", null, "Discharging"), List.of(), List.of(), false},
      {Path.of("/nonexistent/power_supply"), List.of(), List.of(), false},
    };
    for (Object[] row : table) {
      DovrelModClient.readProperties(new Properties());
      FakeGame game = new FakeGame().inWorld();
      game.server = game.new FakeServer();
      try (FakeListener l = new FakeListener()) {
        DovrelModClient.checkBattery((Path) row[0]);
        List<?> want = (List<?>) row[1];
        Check.eq(want, want.isEmpty() ? l.settle() : l.await(want.size()), "requests " + row[0]);
        Check.eq(row[2], game.actions, "actions " + row[0]);
        Check.eq(row[3], DovrelModClient.quitWhenIdle, "quit " + row[0]);
      }
    }

    // Warned once until charging; the world is "the world" without a server.
    DovrelModClient.readProperties(new Properties());
    FakeGame game = new FakeGame().inWorld();
    try (FakeListener l = new FakeListener()) {
      Path root = tree("BAT0", "15", "Discharging");
      DovrelModClient.checkBattery(root);
      DovrelModClient.checkBattery(root);
      Check.eq(List.of("chat Battery at 15%. Plug in, or the world saves and closes at 5%."),
          game.actions, "warned once");
      Files.writeString(root.resolve("BAT0/status"), "Charging");
      DovrelModClient.checkBattery(root);
      Files.writeString(root.resolve("BAT0/status"), "Discharging");
      DovrelModClient.checkBattery(root);
      Check.eq(2, game.actions.size(), "warned again after charging");
      Files.writeString(root.resolve("BAT0/capacity"), "4");
      DovrelModClient.checkBattery(root);
      DovrelModClient.checkBattery(root);
      Check.same(List.of("/battery?level=15", "/battery?level=15", "/battery?level=4&saving=1"),
          l.await(3), "saving once per run");
      // Without an own player nothing is said.
      DovrelModClient.readProperties(new Properties());
      game.own = null;
      game.actions.clear();
      DovrelModClient.checkBattery(root);
      Check.eq(List.of(), game.actions, "no own player");
    }

    // The tick checks every 600 in-world ticks, only for the host.
    DovrelModClient.readProperties(new Properties());
    game = new FakeGame().inWorld();
    DovrelModClient.powerSupply = tree("BAT0", "10", "Discharging");
    for (int i = 0; i < 600; i++) DovrelModClient.onTick();
    Check.eq(List.of(), game.actions, "not the host");
    DovrelModClient.HOST = true;
    for (int i = 0; i < 599; i++) DovrelModClient.onTick();
    Check.eq(List.of(), game.actions, "599 ticks");
    DovrelModClient.onTick();
    Check.eq(1, game.actions.size(), "600 ticks");
    Check.done();
  }
}
