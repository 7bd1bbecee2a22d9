# The loops of loops.ls in CPython, each timed inside the program: what
# scripts/bench-lingo holds the player's against. Each line is
# "name milliseconds".
import time


def say(name, since):
    print(name, round((time.perf_counter() - since) * 1000, 1))


def nxt(n):
    return n + 1


def main():
    t = time.perf_counter()
    s = 0
    for i in range(1, 1000001):
        s = s + i * i
    say("arithmetic", t)

    t = time.perf_counter()
    s = ""
    for i in range(1000000):
        s = s + "ab"
    say("concatenate", t)

    t = time.perf_counter()
    s = ""
    for i in range(1000000):
        s += "ab"
    say("put-after", t)

    t = time.perf_counter()
    l = []
    for i in range(1, 1000001):
        l.append(i)
    n = 0
    for x in l:
        n = n + x
    say("append-sum", t)

    l = list(range(1, 101))
    t = time.perf_counter()
    n = 0
    for i in range(1, 1000001):
        n = n + l[i % 100]
    say("index", t)

    t = time.perf_counter()
    n = 0
    for i in range(1000000):
        n = nxt(n)
    say("call", t)

    text = "".join("line number %d\r" % i for i in range(1, 40001))
    t = time.perf_counter()
    n = 0
    for line in text.split("\r")[:-1]:
        n = n + len(line)
    say("lines", t)


main()
