package dovrel.mod;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.UUID;

/** A game for the tables: state set by the test, actions recorded in order. */
class FakeGame implements Game {
  final List<String> actions = Collections.synchronizedList(new ArrayList<>());
  boolean loaded = true;
  boolean overlay;
  Screen screen;
  boolean level;
  FakePlayer own;
  final List<Player> players = new ArrayList<>();
  FakeServer server;

  static class FakeScreen implements Screen {
    final String kind;
    final List<String> buttons = new ArrayList<>();
    final List<Runnable> presses = new ArrayList<>();

    FakeScreen(String kind) {
      this.kind = kind;
    }

    @Override
    public boolean isTitle() {
      return kind.equals("title");
    }

    @Override
    public boolean isPauseMenu() {
      return kind.equals("pause");
    }

    @Override
    public int width() {
      return 427;
    }

    @Override
    public void addButton(String label, int x, int y, int w, int h, Runnable onPress) {
      buttons.add(label + " " + x + "," + y + " " + w + "x" + h);
      presses.add(onPress);
    }

    @Override
    public String toString() {
      return kind;
    }
  }

  /** The create-world screen. */
  class CreateScreen extends FakeScreen implements NewWorldMaker {
    CreateScreen() {
      super("create");
    }

    @Override
    public void quillet$create() {
      actions.add("create");
    }
  }

  static class FakePlayer implements Player {
    final UUID id;
    boolean spectator;
    double x, y, z;

    FakePlayer(UUID id, double x, double y, double z) {
      this.id = id;
      this.x = x;
      this.y = y;
      this.z = z;
    }

    @Override
    public UUID uuid() {
      return id;
    }

    @Override
    public boolean isSpectator() {
      return spectator;
    }

    @Override
    public double x() {
      return x;
    }

    @Override
    public double y() {
      return y;
    }

    @Override
    public double z() {
      return z;
    }
  }

  class FakeServer implements IntegratedServer {
    boolean published;
    boolean publishWorks = true;
    String name = "My World";

    @Override
    public boolean isPublished() {
      return published;
    }

    @Override
    public boolean publish() {
      actions.add("publish");
      published = publishWorks;
      return publishWorks;
    }

    @Override
    public String levelName() {
      return name;
    }
  }

  /** A version-4 UUID whose last digits are n. */
  static UUID player(int n) {
    return new UUID(0x0123456789ab4cdeL, 0x8000000000000000L | n);
  }

  FakeGame() {
    DovrelModClient.attach(this);
  }

  FakeGame inWorld() {
    level = true;
    own = new FakePlayer(player(0), 0, 64, 0);
    return this;
  }

  @Override
  public boolean finishedLoading() {
    return loaded;
  }

  @Override
  public boolean overlayShown() {
    return overlay;
  }

  @Override
  public Screen screen() {
    return screen;
  }

  @Override
  public void openCreateWorld(Screen backTo) {
    actions.add("open create world, back to " + backTo);
    screen = new CreateScreen();
  }

  @Override
  public void openWorld(String folder, Screen backTo) {
    actions.add("open world " + folder + ", back to " + backTo);
  }

  @Override
  public void connect(Screen from, String name, String address) {
    actions.add("connect " + name + "|" + address + " from " + from);
  }

  @Override
  public boolean levelLoaded() {
    return level;
  }

  @Override
  public Player ownPlayer() {
    return own;
  }

  @Override
  public List<Player> players() {
    List<Player> all = new ArrayList<>(players);
    if (own != null) all.add(0, own);
    return all;
  }

  @Override
  public IntegratedServer integratedServer() {
    return server;
  }

  @Override
  public void stop() {
    actions.add("stop");
  }

  @Override
  public void execute(Runnable action) {
    actions.add("execute");
    action.run();
  }

  @Override
  public void showChat(String line) {
    actions.add("chat " + line);
  }

  @Override
  public void leaveWithSaving() {
    actions.add("leave with saving");
  }
}
