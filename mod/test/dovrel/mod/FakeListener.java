package dovrel.mod;

import com.sun.net.httpserver.HttpServer;
import java.io.IOException;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;
import java.util.concurrent.Executors;

/**
 * The program's listener as the mod sees it: records each request's raw
 * path and query, answers "ok", and answers "/go" from a script. A scripted
 * answer of null hangs up without answering.
 */
final class FakeListener implements AutoCloseable {
  private final HttpServer server;
  private final List<String> seen = new ArrayList<>();
  private static final String HANG_UP = "\0hang up";
  private final Deque<String> goAnswers = new ArrayDeque<>();
  private final List<String> headers = new ArrayList<>();

  FakeListener() throws IOException {
    server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 0);
    server.setExecutor(Executors.newCachedThreadPool(r -> {
      Thread t = new Thread(r);
      t.setDaemon(true);
      return t;
    }));
    server.createContext("/", ex -> {
      String target = ex.getRequestURI().getRawPath();
      if (ex.getRequestURI().getRawQuery() != null) target += "?" + ex.getRequestURI().getRawQuery();
      String body = "ok\n";
      boolean hangUp = false;
      synchronized (this) {
        seen.add(ex.getRequestMethod().equals("GET") ? target : ex.getRequestMethod() + " " + target);
        headers.add(String.join(",", ex.getRequestHeaders().keySet()));
        if (target.equals("/go")) {
          if (goAnswers.isEmpty()) {
            body = "none\n";
          } else {
            body = goAnswers.poll();
            hangUp = body.equals(HANG_UP);
          }
        }
        notifyAll();
      }
      if (hangUp) {
        ex.close();
        return;
      }
      byte[] bytes = body.getBytes(StandardCharsets.UTF_8);
      ex.sendResponseHeaders(200, bytes.length);
      try (OutputStream out = ex.getResponseBody()) {
        out.write(bytes);
      }
    });
    server.start();
    DovrelModClient.PORT = String.valueOf(port());
  }

  int port() {
    return server.getAddress().getPort();
  }

  synchronized void answerGo(String... answers) {
    for (String a : answers) goAnswers.add(a);
  }

  /** Hangs up on a question, and on the HTTP client's one retry of it. */
  synchronized void answerGoHangUp() {
    goAnswers.add(HANG_UP);
    goAnswers.add(HANG_UP);
  }

  /** Waits up to 5 s for n requests and returns all seen so far. */
  synchronized List<String> await(int n) {
    long until = System.currentTimeMillis() + 5000;
    while (seen.size() < n && System.currentTimeMillis() < until) {
      try {
        wait(50);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        break;
      }
    }
    return new ArrayList<>(seen);
  }

  /** The requests seen after a short quiet moment. */
  List<String> settle() {
    try {
      Thread.sleep(150);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    return await(0);
  }

  synchronized List<String> headerNames() {
    return new ArrayList<>(headers);
  }

  synchronized void clear() {
    seen.clear();
    headers.clear();
  }

  @Override
  public void close() {
    server.stop(0);
  }
}
