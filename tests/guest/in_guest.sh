#!/bin/sh
# Runs inside the guest as its first process (from the test disk, /m). Each
# case runs one program as some user under some state of the kernel's
# parallel-port modules; its standard output, standard error, exit status
# and the kernel's messages go to /results/NAME.*, and the list of cases to
# /results/cases. Before and after each case a byte is written to I/O port
# 5C0h or 5C1h (nothing decodes them), so that the host can tell from
# QEMU's trace of port accesses which accesses fall within which case. At
# the end /results is written as a tar to the third disk, and the guest
# powers off. The programs a case starts are listed, in the order they
# start, in /results/NAME.runs.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
bin=/m/bin
results=/results
mkdir -p "$results" /dev/shm /opt
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=0755 tmpfs "$results"
hostname guest

finish() {
  sync
  tar -cf /dev/vdc -C "$results" .
  sync
  echo o >/proc/sysrq-trigger
  sleep 60
}
trap finish EXIT

# The users: one in group lp (the device's group on Debian), one outside it;
# each runs the program as installed and a copy that carries CAP_SYS_RAWIO.
useradd -M -N -u 1001 -g users -s /bin/sh plain
useradd -M -N -u 1002 -g users -G lp -s /bin/sh lpuser
cp "$bin/morvane-cli" /opt/morvane-cli-cap
setcap cap_sys_rawio+ep /opt/morvane-cli-cap
head -c 20000 /dev/urandom >/tmp/payload
chmod 644 /tmp/payload

# A byte to an I/O port through /dev/port: port value
poke() {
  printf "\\$(printf %03o "$2")" | dd of=/dev/port bs=1 seek="$1" count=1 conv=notrunc 2>/dev/null
}
number=0
case_name=
begin() {  # NAME: a case begins
  number=$((number + 1))
  case_name=$1
  echo "$number $1" >>"$results/cases"
  dmesg -C
  poke 1472 "$number"   # 5C0h
}
end() {  # NAME
  poke 1473 "$number"   # 5C1h
  dmesg >"$results/$1.dmesg"
}

# as USER COMMAND...: root, or the user with their groups and a clean environment
as() {
  user=$1
  shift
  if [ "$user" = root ]; then env HOME=/root "$@"; else
    setpriv --reuid="$user" --regid=users --init-groups env -i PATH="$PATH" HOME=/tmp "$@"
  fi
}
# launch NAME USER BOUND COMMAND...: in the background, within BOUND seconds
launch() {
  name=$1 user=$2 bound=$3
  shift 3
  echo "$name" >>"$results/$case_name.runs"
  ( as "$user" timeout -k 5 "$bound" "$@" >"$results/$name.out" 2>"$results/$name.err"
    echo $? >"$results/$name.rc" ) &
}
# run NAME USER BOUND COMMAND...: one case
run() {
  begin "$1"
  launch "$@"
  wait
  end "$1"
}
# The process of a program started by launch, by its command name.
pid_of() {
  for d in /proc/[0-9]*; do
    [ "$(cat "$d/comm" 2>/dev/null)" = "$1" ] && { echo "${d#/proc/}"; return; }
  done
}
# The capability lines and NoNewPrivs of a started program, after a while.
status_of() {  # NAME COMMAND-NAME
  for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    pid=$(pid_of "$2")
    [ -n "$pid" ] && grep -q '^CapEff' "/proc/$pid/status" 2>/dev/null && break
    sleep 1
  done
  sleep 3
  [ -n "$pid" ] && grep -E '^(Cap|NoNewPrivs)' "/proc/$pid/status" >"$results/$1.status"
  [ -n "$pid" ] && kill "$pid"
}

cli=$bin/morvane-cli
hw="MORVANE_PORT_ACCESS=hardware"

# cases STATE: the cases that each state of the modules has in common
cases() {
  state=$1
  run "$state.root.ports" root 60 "$cli" ports
  run "$state.cap.ports" plain 60 /opt/morvane-cli-cap ports
  run "$state.plain.ports" plain 60 "$cli" ports
  run "$state.root.send.hardware" root 60 env "$hw" "$cli" send /tmp/payload
  run "$state.root.receive.hardware" root 60 env "$hw" "$cli" receive --dir /tmp
  run "$state.plain.send.hardware" plain 60 env "$hw" "$cli" send /tmp/payload
}

# pair NAME USER [VARIABLE=VALUE...]: a receive and a send at once; unset, both
# fall back to the simulated cable and really transfer the file.
pair() {
  pair_name=$1 pair_user=$2
  shift 2
  begin "$pair_name"
  rm -rf /tmp/received
  mkdir -m 777 /tmp/received
  launch "$pair_name.receive" "$pair_user" 120 env "$@" "$cli" receive --dir /tmp/received
  sleep 1
  launch "$pair_name.send" "$pair_user" 120 env "$@" "$cli" send /tmp/payload
  wait
  cmp /tmp/payload /tmp/received/payload >"$results/$pair_name.cmp" 2>&1
  echo "cmp $?" >>"$results/$pair_name.cmp"
  end "$pair_name"
}

# The VGA adapter's registers begin 4 addresses past 3BCh.
run none.root.vga root 10 grep -F vga+ /proc/ioports
# No parallel-port module: the three legacy bases, probed directly.
cases none
pair none.root.unset root
pair none.plain.unset plain
# A started receive and a started window: what they hold.
begin none.root.receive.started
launch none.root.receive.started root 60 "$cli" receive --dir /tmp
status_of none.root.receive.started morvane-cli
wait
end none.root.receive.started
begin none.cap.receive.started
launch none.cap.receive.started plain 60 /opt/morvane-cli-cap receive --dir /tmp
status_of none.cap.receive.started morvane-cli-cap
wait
end none.cap.receive.started
begin none.root.window.started
launch none.root.window.started root 90 env QT_QPA_PLATFORM=offscreen "$bin/morvane"
status_of none.root.window.started morvane
wait
end none.root.window.started

# The parallel-port driver alone: its ports, without ppdev's devices.
modprobe parport_pc
cat /proc/sys/dev/parport/parport*/base-addr >"$results/parport_pc.base-addr" 2>&1
cases parport_pc
pair parport_pc.root.unset root

# With ppdev: the devices, in group lp as udev would make them.
modprobe ppdev
for d in /dev/parport[0-9]*; do chgrp lp "$d"; chmod 660 "$d"; done
ls -l /dev/parport* >"$results/ppdev.devices" 2>&1
cases ppdev
pair ppdev.root.unset root
run ppdev.lpcap.ports lpuser 60 /opt/morvane-cli-cap ports
run ppdev.lpcap.send.hardware lpuser 60 env "$hw" /opt/morvane-cli-cap send /tmp/payload
run ppdev.cap.send.hardware plain 60 env "$hw" /opt/morvane-cli-cap send /tmp/payload
run ppdev.lpuser.ports lpuser 60 "$cli" ports
# The window on the hardware backend, after it has claimed and released the ports.
begin ppdev.root.window.started
launch ppdev.root.window.started root 90 env QT_QPA_PLATFORM=offscreen "$hw" "$bin/morvane"
status_of ppdev.root.window.started morvane
wait
end ppdev.root.window.started
# The claim is given back: a second claimant afterwards finds the port free.
run ppdev.root.ports.again root 60 "$cli" ports

# A port held. parport0 answers like an ECP port (the guest's machine
# decodes its ECR and cnfgA), so a receive on it claims it and waits for a
# sender. Meanwhile another client of the driver asks for the port with a
# plain claim, as any ppdev program would: with the port registered for
# morvane-cli alone it is refused at once (and the kernel says why), where
# a shared registration would have it wait its turn. A second morvane-cli
# is refused too, and names the holder. Then the receive is stopped.
begin ppdev.root.held
launch ppdev.root.held.receive root 120 env "$hw" "$cli" receive --port 278h --dir /tmp
for _ in $(seq 60); do
  [ "$(cat /proc/sys/dev/parport/parport0/devices/active 2>/dev/null)" != none ] && break
  sleep 1
done
echo "while the second claimant tries: $(cat /proc/sys/dev/parport/parport0/devices/active 2>&1)" \
  >"$results/ppdev.root.held.notes"
launch ppdev.root.held.claimant root 30 "$bin/guest-second-claimant" /dev/parport0 10
wait $!
launch ppdev.root.held.second root 60 env "$hw" "$cli" send --port 278h /tmp/payload
wait $!
echo "after: $(cat /proc/sys/dev/parport/parport0/devices/active 2>&1)" >>"$results/ppdev.root.held.notes"
holder=$(pid_of morvane-cli)
[ -n "$holder" ] && kill -TERM "$holder"
wait
echo "at the end: $(cat /proc/sys/dev/parport/parport0/devices/active 2>&1)" >>"$results/ppdev.root.held.notes"
end ppdev.root.held

# lp holds the ports.
modprobe lp
ls -R /proc/sys/dev/parport >"$results/lp.parport-tree" 2>&1
cat /proc/sys/dev/parport/parport*/devices/active >>"$results/lp.parport-tree" 2>&1
cases lp
run lp.lpcap.send.hardware lpuser 60 env "$hw" /opt/morvane-cli-cap send /tmp/payload
pair lp.root.unset root
