package dovrel.mod;

import java.io.IOException;
import java.net.URI;
import java.net.URLEncoder;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Optional;
import java.util.Properties;
import java.util.UUID;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The companion mod's logic and state. It tells the program's loopback
 * listener what happens in the game with plain GET requests, and learns what
 * to do from the JVM properties of the launch and from the "/go" answer.
 *
 * <p>Handlers run on the game thread; requests complete on the HTTP client's
 * threads; the "dovrel-go" thread hands its action over through
 * {@link #pendingGo}.
 */
public final class DovrelModClient {
  static final String RELAY_KEY = "text.e4mc_minecraft.domainAssigned";
  static final double NEAR = 6.0;
  static final int MAX_NEAR = 60;
  static final int GO_QUESTIONS = 20;
  static final Duration GO_WAIT = Duration.ofSeconds(70);
  static final Duration TELL_WAIT = Duration.ofSeconds(10);
  static final Pattern E4MC = relayPattern(RelaySettings.DOMAINS);

  // From the launch's properties (readProperties).
  static boolean openNewWorld;
  static String newName; // null: leave the form's name alone
  static String NEW_MODE = "";
  static boolean makeNew;
  static String PORT; // null: the launch gave none, so nothing is sent
  static boolean INVITE;
  static volatile boolean HOST; // also set by the "dovrel-go" thread
  static boolean waitForGo;
  static boolean SHARED;

  static final AtomicReference<Runnable> pendingGo = new AtomicReference<>();
  static boolean toldTitle;
  static boolean joined;
  static boolean quitWhenIdle;
  static boolean warnedBattery;
  static boolean savingForBattery;
  static long ticks;
  static long nearTicks;
  static final Map<UUID, Integer> near = new LinkedHashMap<>();

  static Path powerSupply = Paths.get("/sys/class/power_supply");
  static volatile Game game;

  static {
    readProperties(System.getProperties());
  }

  private DovrelModClient() {}

  /** Called once by the loader build when it has set up its hooks. */
  public static void attach(Game g) {
    game = g;
  }

  /** Reads the launch's properties and starts the run's state afresh. */
  static void readProperties(Properties p) {
    openNewWorld = flag(p, "dovrel.newworld");
    newName = p.getProperty("dovrel.newworld.name");
    NEW_MODE = p.getProperty("dovrel.newworld.mode", "");
    makeNew = flag(p, "dovrel.newworld.make");
    PORT = p.getProperty("dovrel.port");
    INVITE = flag(p, "dovrel.invite");
    HOST = flag(p, "dovrel.host");
    waitForGo = flag(p, "dovrel.wait");
    SHARED = flag(p, "dovrel.shared");
    pendingGo.set(null);
    toldTitle = joined = quitWhenIdle = warnedBattery = savingForBattery = false;
    ticks = nearTicks = 0;
    near.clear();
  }

  static boolean flag(Properties p, String name) {
    return "true".equalsIgnoreCase(p.getProperty(name));
  }

  static Pattern relayPattern(String[] domains) {
    String alternatives =
        Stream.of(domains).map(Pattern::quote).collect(Collectors.joining("|"));
    return Pattern.compile("[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.(?:" + alternatives + ")");
  }

  static String enc(String s) {
    return URLEncoder.encode(s, StandardCharsets.UTF_8);
  }

  // --- Requests ----------------------------------------------------------

  private static final class Http {
    static final HttpClient CLIENT =
        HttpClient.newBuilder()
            .version(HttpClient.Version.HTTP_1_1)
            .connectTimeout(TELL_WAIT)
            .build();
  }

  static HttpRequest request(String path, Duration wait) {
    return HttpRequest.newBuilder(URI.create("http://127.0.0.1:" + PORT + path))
        .timeout(wait)
        .GET()
        .build();
  }

  static void tell(String path) {
    tell(path, null);
  }

  /**
   * Sends one request without waiting; {@code then} runs once it has
   * completed, answered or failed. Nothing is sent without a port, and a
   * request that cannot be built is dropped; then {@code then} does not run.
   */
  static void tell(String path, Runnable then) {
    if (PORT == null) return;
    try {
      Http.CLIENT
          .sendAsync(request(path, TELL_WAIT), HttpResponse.BodyHandlers.discarding())
          .whenComplete(
              (res, err) -> {
                if (then != null) then.run();
              });
    } catch (RuntimeException e) {
      // a bad port or path: the game goes on as a plain game
    }
  }

  /** The trimmed answer to "/go", or null when the question failed. */
  static String askGo() {
    if (PORT == null) return null;
    try {
      HttpResponse<String> res =
          Http.CLIENT.send(
              request("/go", GO_WAIT),
              HttpResponse.BodyHandlers.ofString(StandardCharsets.UTF_8));
      return res.body().strip();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return null;
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  /** A folder name of the saves: not empty, not "." or "..", no separator. */
  static boolean plainFolder(String folder) {
    return !folder.isEmpty()
        && !folder.equals(".")
        && !folder.equals("..")
        && folder.indexOf('/') < 0
        && folder.indexOf('\\') < 0;
  }

  /** The wait mode's questions, on the "dovrel-go" thread. */
  static void askWhereToGo(Game.Screen title) {
    for (int i = 0; i < GO_QUESTIONS; i++) {
      String answer = askGo();
      if (answer == null) return; // the game stays where it is
      if (answer.equals("wait")) continue;
      Game g = game;
      if (answer.startsWith("world ")) {
        String folder = answer.substring("world ".length());
        if (!plainFolder(folder)) return;
        HOST = true; // before the world opens, so the join handler sees it
        pendingGo.set(() -> g.openWorld(folder, title));
      } else if (answer.startsWith("server ")) {
        String address = answer.substring("server ".length());
        pendingGo.set(() -> g.connect(title, address, address));
      } else if (answer.equals("quit")) {
        g.execute(g::stop);
      }
      return;
    }
  }

  // --- Handlers ----------------------------------------------------------

  /** On every client tick, after the game's own. */
  static void onTick() {
    Game g = game;
    Game.Screen screen = g.screen();
    if (openNewWorld
        && g.finishedLoading()
        && !g.overlayShown()
        && screen != null
        && screen.isTitle()) {
      openNewWorld = false;
      g.openCreateWorld(screen);
    }
    if (makeNew && (newName == null || newName.isEmpty()) && g.screen() instanceof NewWorldMaker m) {
      makeNew = false;
      m.quillet$create();
    }
    if (pendingGo.get() != null && g.finishedLoading() && !g.overlayShown()) {
      Runnable go = pendingGo.getAndSet(null);
      if (go != null) go.run();
    }
    if (quitWhenIdle && !g.levelLoaded() && g.integratedServer() == null) {
      quitWhenIdle = false;
      g.stop();
      return;
    }
    if (g.levelLoaded() && g.ownPlayer() != null) {
      nearTicks++;
      if (nearTicks % 20 == 0) {
        countNear();
        if (nearTicks % 1200 == 0) tellNear(null);
      }
    }
    if (HOST && g.levelLoaded()) {
      ticks++;
      if (ticks % 600 == 0) checkBattery(powerSupply);
    }
  }

  /** At the start of every create-world screen's init: fills the form once per run. */
  static void fillNewWorld(Game.NewWorldForm form) {
    if (newName == null) return;
    String name = newName;
    newName = null;
    if (!name.isBlank()) form.setName(name);
    if (NEW_MODE.equals("creative")) {
      form.setCreative();
    } else if (NEW_MODE.equals("survival")) {
      form.setSurvival();
    }
  }

  /** After a screen's own init. */
  static void onScreenInit(Game.Screen screen) {
    if (screen.isTitle() && !toldTitle) {
      toldTitle = true;
      tell("/ready?at=title");
    }
    if (screen.isTitle() && waitForGo) {
      waitForGo = false;
      Thread t = new Thread(() -> askWhereToGo(screen), "dovrel-go");
      t.setDaemon(true);
      t.start();
    }
    Game.IntegratedServer server = game.integratedServer();
    if (INVITE && screen.isPauseMenu() && server != null) {
      screen.addButton(
          "Invite",
          screen.width() - 84,
          4,
          80,
          20,
          () -> tell("/invite?world=" + enc(server.levelName())));
    }
  }

  /** On joining a world or a server; {@code entry} is the server's, may be null. */
  static void onJoin(Game.ServerEntry entry) {
    joined = true;
    boolean own = game.integratedServer() != null;
    tell("/ready?at=" + (own ? "world" : "server"));
    tellServer(own ? null : entry);
    if (HOST) game.execute(DovrelModClient::openToOthers);
  }

  /** On leaving a world or a server. */
  static void onLeave() {
    tellNear(() -> tellServer(null));
    if (SHARED && joined) quitWhenIdle = true;
  }

  /**
   * A chat message about to be shown: whether to hide it. The relay mod's
   * address line is always hidden; the host reports the address in it.
   */
  static boolean onChatMessage(Game.Component message) {
    if (!isRelayLine(message)) return false;
    if (HOST) {
      String address = relayAddress(message);
      if (address != null) tell("/hosting?addr=" + enc(address));
    }
    return true;
  }

  static void tellServer(Game.ServerEntry entry) {
    if (entry == null
        || entry.address() == null
        || entry.address().isEmpty()
        || entry.isLan()
        || entry.isRealm()) {
      tell("/server");
      return;
    }
    String name = entry.name() == null ? "" : entry.name();
    tell("/server?addr=" + enc(entry.address()) + "&name=" + enc(name));
  }

  static void openToOthers() {
    Game.IntegratedServer server = game.integratedServer();
    if (server == null || server.isPublished()) return;
    tell(server.publish() ? "/ready?at=opened" : "/ready?at=open_failed");
  }

  // --- Relay address -----------------------------------------------------

  static boolean isRelayLine(Game.Component c) {
    if (RELAY_KEY.equals(c.translationKey())) return true;
    for (Game.Component s : c.siblings()) {
      if (isRelayLine(s)) return true;
    }
    return false;
  }

  static void collectTexts(Game.Component c, List<String> out) {
    out.add(c.text());
    if (c.clipboardValue() != null) out.add(c.clipboardValue());
    for (Object arg : c.translationArgs()) {
      if (arg instanceof Game.Component part) {
        collectTexts(part, out);
      } else {
        out.add(String.valueOf(arg));
      }
    }
    for (Game.Component s : c.siblings()) collectTexts(s, out);
  }

  /** The first relay host name in the message's texts, or null. */
  static String relayAddress(Game.Component message) {
    List<String> texts = new ArrayList<>();
    collectTexts(message, texts);
    for (String t : texts) {
      if (t == null) continue;
      Matcher m = E4MC.matcher(t);
      if (m.find()) return m.group();
    }
    return null;
  }

  // --- Players nearby ----------------------------------------------------

  /** Every 20 in-world ticks: one one-second sample of who is near. */
  static void countNear() {
    Game g = game;
    Game.Player me = g.ownPlayer();
    if (me == null || me.isSpectator()) return;
    for (Game.Player p : g.players()) {
      UUID id = p.uuid();
      if (p == me || id.equals(me.uuid()) || id.version() != 4 || p.isSpectator()) continue;
      double dx = p.x() - me.x(), dy = p.y() - me.y(), dz = p.z() - me.z();
      if (dx * dx + dy * dy + dz * dz > NEAR * NEAR) continue;
      Integer count = near.get(id);
      if (count != null) {
        near.put(id, count + 1);
      } else if (near.size() < MAX_NEAR) {
        near.put(id, 1);
      }
    }
  }

  static void tellNear(Runnable then) {
    if (near.isEmpty()) {
      if (then != null) then.run();
      return;
    }
    String who =
        near.entrySet().stream()
            .map(e -> e.getKey().toString().replace("-", "") + ":" + e.getValue())
            .collect(Collectors.joining(","));
    near.clear();
    tell("/near?who=" + enc(who), then);
  }

  // --- Battery -----------------------------------------------------------

  /** The host's battery check, every 600 in-world ticks. */
  static void checkBattery(Path root) {
    Optional<Path> battery;
    int level;
    boolean discharging;
    try (Stream<Path> entries = Files.list(root)) {
      battery =
          entries.filter(p -> p.getFileName().toString().startsWith("BAT")).sorted().findFirst();
      if (battery.isPresent()) {
        level = Integer.parseInt(Files.readString(battery.get().resolve("capacity")).strip());
        discharging =
            Files.readString(battery.get().resolve("status")).strip().equals("Discharging");
      } else {
        level = -1;
        discharging = false;
      }
    } catch (IOException | RuntimeException e) {
      return; // no such folder (as on macOS), or unreadable: no effect
    }
    if (battery.isEmpty() || !discharging) {
      warnedBattery = false;
      return;
    }
    Game g = game;
    Game.IntegratedServer server = g.integratedServer();
    String world = server != null ? server.levelName() : "the world";
    if (level <= 5 && !savingForBattery && g.ownPlayer() != null) {
      savingForBattery = true;
      tell("/battery?level=" + level + "&saving=1");
      g.showChat("Battery almost empty. Saving " + world + " and closing.");
      quitWhenIdle = true;
      g.leaveWithSaving();
    } else if (level <= 15 && !warnedBattery && g.ownPlayer() != null) {
      warnedBattery = true;
      tell("/battery?level=" + level);
      g.showChat("Battery at " + level + "%. Plug in, or " + world + " saves and closes at 5%.");
    }
  }
}
