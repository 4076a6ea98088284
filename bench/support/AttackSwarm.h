#ifndef PDULINK_BENCH_ATTACKSWARM_H
#define PDULINK_BENCH_ATTACKSWARM_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// An attacker on loopback, one thread on epoll: holds nIdle connections that never log in
// (heartbeating, and dialling again a second after the service closes one), spread over the
// idle source addresses, and opens new connections from the guess source at nGuessesPerSecond,
// each sending one login with a wrong password. Every socket closes with a reset, so neither
// side piles up TIME_WAIT.
class CAttackSwarm {
public:
    CAttackSwarm(std::uint16_t port, int nIdle, std::vector<std::string> idleSources,
                 int nGuessesPerSecond, std::string guessSource);
    ~CAttackSwarm();
    CAttackSwarm(const CAttackSwarm&) = delete;
    CAttackSwarm& operator=(const CAttackSwarm&) = delete;

    // Pauses the attack (every connection closed) or resumes it; from any thread.
    void setPaused(bool bPaused) { m_bPaused = bPaused; }

    // Wrong logins dialled, and those that got connected far enough to be sent.
    std::uint64_t guessesDialled() const { return m_nGuessDials; }
    std::uint64_t guessesSent() const { return m_nGuesses; }
    std::uint64_t dials() const { return m_nDials; }
    // Idle connections open now.
    int idleOpen() const { return m_nIdleOpen; }

private:
    struct Connection {
        int fd = -1;
        bool bGuess = false;
        bool bConnected = false;
        int nSource = 0;
        std::chrono::steady_clock::time_point redial;
    };

    void run();
    void dial(std::size_t slot);
    void drop(std::size_t slot);
    void onEvent(std::size_t slot, std::uint32_t events);
    void heartbeat();

    const std::uint16_t m_nPort;
    const int m_nIdle;
    const std::vector<std::string> m_vIdleSources;
    const int m_nGuessesPerSecond;
    const std::string m_sGuessSource;
    const std::string m_sGuess;
    int m_nEpoll = -1;
    std::vector<Connection> m_vConnections;  // the first m_nIdle slots are the idle ones
    std::vector<std::size_t> m_vFreeGuessSlots;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<std::uint64_t> m_nGuessDials{0};
    std::atomic<std::uint64_t> m_nGuesses{0};
    std::atomic<std::uint64_t> m_nDials{0};
    std::atomic<int> m_nIdleOpen{0};
    std::thread m_thread;
};

#endif
