# Bar chart of bench/run.sh: requests per second per scenario and server.
#   gnuplot -e "datafile='...'; outfile='...'" chart.gp
set terminal pngcairo size 1280,640 font "sans,11"
set output outfile
set title "Requests per second on 127.0.0.1 (median of rounds, higher is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set boxwidth 0.9
set logscale y
set format y "%.0s%c"
set yrange [100:*]
set grid ytics
set key top right
set bmargin 4
set xtics nomirror scale 0 font ",10"
set datafile missing "-"
plot datafile using 2:xticlabels(1) title "kalvori" lc rgb "#00472f", \
     '' using 3 title "nginx" lc rgb "#4a86c5", \
     '' using 4 title "Node.js relay" lc rgb "#d08c2e"
